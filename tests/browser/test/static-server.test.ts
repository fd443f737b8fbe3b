// The page depends on how it is served: SQLite's WebAssembly is compiled from a stream only when it comes as
// application/wasm, and deep links reach the router only when unknown paths answer with the page.
import assert from 'node:assert/strict';
import { mkdir, mkdtemp, rm, writeFile } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, describe, it } from 'node:test';
import { serveDist, type StaticSite } from '../src/static-server.js';

describe('the static site of the built interface', () => {
  let dir: string;
  let site: StaticSite;
  before(async () => {
    dir = await mkdtemp(join(tmpdir(), 'sluice-dist-'));
    await mkdir(join(dir, 'assets'));
    await writeFile(join(dir, 'index.html'), '<!doctype html><title>page</title>');
    await writeFile(join(dir, 'sql-wasm.wasm'), Uint8Array.of(0, 0x61, 0x73, 0x6d));
    await writeFile(join(dir, 'assets', 'index-1.js'), 'export {}');
    site = await serveDist(dir);
  });
  after(async () => {
    await site.close();
    await rm(dir, { recursive: true, force: true });
  });

  const cases: { path: string; status: number; type?: string; body?: string }[] = [
    { path: '/', status: 200, type: 'text/html; charset=utf-8', body: '<!doctype html><title>page</title>' },
    { path: '/sql-wasm.wasm', status: 200, type: 'application/wasm' },
    { path: '/assets/index-1.js', status: 200, type: 'text/javascript; charset=utf-8', body: 'export {}' },
    { path: '/review/12', status: 200, type: 'text/html; charset=utf-8', body: '<!doctype html><title>page</title>' },
    { path: '/live?x=1', status: 200, type: 'text/html; charset=utf-8' },
    { path: '/assets/missing.js', status: 404 },
  ];
  for (const c of cases) {
    it(`${c.path} → ${c.status}${c.type ? ` ${c.type}` : ''}`, async () => {
      const res = await fetch(site.url + c.path);
      assert.equal(res.status, c.status);
      if (c.type) assert.equal(res.headers.get('content-type'), c.type);
      if (c.body !== undefined) assert.equal(await res.text(), c.body);
    });
  }
});
