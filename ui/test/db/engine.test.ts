import { readFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import { afterEach, describe, expect, test, vi } from 'vitest';
import { loadBrowserEngine, SQL_WASM_URL } from '@/lib/db/engine';

const wasm = readFileSync(createRequire(import.meta.url).resolve('sql.js/dist/sql-wasm.wasm'));

afterEach(() => vi.unstubAllGlobals());

describe('loading the engine in a page', () => {
  test('a fetch cut off rejects the load with its error and nothing else; the next load fetches again and works', async () => {
    const cutOff = new TypeError('NetworkError when attempting to fetch resource.');
    const fetch = vi.fn<typeof globalThis.fetch>().mockRejectedValueOnce(cutOff);
    vi.stubGlobal('fetch', fetch);
    await expect(loadBrowserEngine()).rejects.toBe(cutOff);

    fetch.mockResolvedValueOnce(new Response(wasm));
    const SQL = await loadBrowserEngine();
    const db = new SQL.Database();
    expect(db.exec("SELECT char(65279) || 'site' AS s")[0].values[0][0]).toBe('\ufeffsite');
    db.close();
    expect(fetch.mock.calls.map(([url]) => url)).toEqual([SQL_WASM_URL, SQL_WASM_URL]);
  });

  test('an answer that is not the binary is an error naming it', async () => {
    vi.stubGlobal('fetch', vi.fn(async () => new Response('missing', { status: 404 })));
    await expect(loadBrowserEngine()).rejects.toThrow('the database engine could not be loaded: /sql-wasm.wasm answered 404');
  });
});
