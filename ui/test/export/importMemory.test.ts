// An import that fails for want of memory on this computer is told apart from a file that is not a backup:
// the failure is made where it really happens (the inflater's output, the database's own heap, the copy of
// the database image), and the same file imports once the memory is there.
import { readFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import { MessageChannel, type MessagePort } from 'node:worker_threads';
import { afterEach, describe, expect, test, vi } from 'vitest';
import { IDBFactory } from 'fake-indexeddb';
import * as fflate from 'fflate';
import { strToU8, zipSync } from 'fflate';
import type { SqlJsStatic } from 'sql.js';
import * as db from '@/lib/db';
import { openInProcess } from '@/lib/db/openInProcess';
import { connectDatabase } from '@/lib/db/workerClient';
import { serveDatabase } from '@/lib/db/workerHost';
import type { Port } from '@/lib/db/wire';
import { ImportOutOfMemoryError, importBackupFile, InvalidBackupError } from '@/lib/export';
import type { Campaign } from '@/lib/types';
import { acquisition, countPuts, nodeEngine, storedImage } from '../db/helpers';
import { operatorAtChooser, pick } from './chooser';

const require = createRequire(import.meta.url);
const wasm = readFileSync(require.resolve('sql.js/dist/sql-wasm.wasm'));

/**
 * A new instance of the engine, with a heap of its own: SQLite's heap limit can only be lowered, so a test
 * that sets one gives it an engine no other test shares.
 */
function ownEngine(): Promise<SqlJsStatic> {
  const path = require.resolve('sql.js');
  delete require.cache[path];
  const initSqlJs = require(path) as (config: { wasmBinary: ArrayBuffer }) => Promise<SqlJsStatic>;
  return initSqlJs({ wasmBinary: wasm.buffer.slice(0) as ArrayBuffer });
}

const ports: MessagePort[] = [];
afterEach(() => {
  vi.restoreAllMocks();
  for (const p of ports.splice(0)) p.close();
});

type Where = 'in process' | 'across the worker channel';

/** The database of `idb` on this thread, or served across a message channel as the page reaches the one in its worker. */
function openDatabase(where: Where, SQL: SqlJsStatic, idb = new IDBFactory()): IDBFactory {
  globalThis.indexedDB = idb;
  const open = () => openInProcess({ loadEngine: async () => SQL, indexedDB: () => idb });
  if (where === 'in process') {
    db.configureDb({ open });
  } else {
    const { port1, port2 } = new MessageChannel();
    ports.push(port1, port2);
    serveDatabase(port1 as unknown as Port, open);
    db.configureDb({ open: () => connectDatabase(port2 as unknown as Port) });
  }
  return idb;
}

const campaign: Campaign = {
  id: 'Z', name: 'Island', operator: '', site: '', notes: '', startDate: 1, endDate: null, status: 'active',
  params: { pattern: 'grid', rows: 1, cols: 1, pointCount: 1, spacing: 1, orientation: 0, minPerPoint: 1, centerLat: 0, centerLon: 0 },
  points: [],
};
/** 100 000 samples: about 2 MB of record, more than the limited heap below leaves room for. */
const heavy = acquisition({
  site: 'Vulcano',
  campaignId: 'Z',
  data: { '53a4': Array.from({ length: 100_000 }, (_, i) => ({ t: i / 10, v: 400 + (i % 7) })) },
});
const light = acquisition({ site: 'Vulcano', campaignId: 'Z' });
const backupOf = (record: typeof heavy) =>
  zipSync({ 'campaigns.json': strToU8(JSON.stringify([campaign])), 'data.json': strToU8(JSON.stringify([record])) }, { level: 1 });

/** An allocation larger than any address space: the engine's own RangeError, as an allocation that fails throws it. */
function allocationFails(): never {
  new ArrayBuffer(2 ** 50);
  throw new Error('the allocation was expected to fail');
}

/** Lowers the heap limit of the database's engine: past it SQLite's allocations fail as they do on a full heap. */
const limitHeap = async (bytes: number) => {
  await (await db.getDb()).getAllAsync(`PRAGMA hard_heap_limit = ${bytes}`);
};
const MiB = 1024 * 1024;

describe('an import that runs out of memory says so, changes nothing, and the same file imports afterwards', () => {
  test.each([
    {
      failure: 'the inflater cannot allocate its output',
      where: 'in process' as Where,
      engine: nodeEngine,
      record: light,
      shortOf: async () => void vi.spyOn(fflate.Inflate.prototype, 'push').mockImplementationOnce(allocationFails),
      rejects: ImportOutOfMemoryError,
    },
    ...(['in process', 'across the worker channel'] as const).flatMap((where) => [
      {
        failure: 'the database reaches its heap limit writing the records',
        where,
        engine: ownEngine,
        record: heavy,
        shortOf: () => limitHeap(MiB),
        rejects: ImportOutOfMemoryError,
      },
      {
        failure: 'the database image cannot be copied to be stored',
        where,
        engine: nodeEngine,
        record: light,
        shortOf: async (SQL: SqlJsStatic) => void vi.spyOn(SQL.Database.prototype, 'export').mockImplementationOnce(allocationFails),
        rejects: ImportOutOfMemoryError,
      },
    ]),
    {
      // Not memory: storage refusing the image is a failure of its own, and no file is blamed for it either.
      failure: 'storage refuses the image',
      where: 'in process' as Where,
      engine: nodeEngine,
      record: light,
      shortOf: async () => countPuts().failNext(),
      rejects: db.NotStoredError,
    },
  ])('$failure ($where)', async ({ where, engine, record, shortOf, rejects }) => {
    const file = backupOf(record);
    const SQL = await engine();
    const idb = openDatabase(where, SQL);
    await db.saveAcquisition(acquisition({ site: 'kept' }));
    await (await db.getDb()).flushAsync();
    const image = await storedImage(idb);

    await shortOf(SQL);
    operatorAtChooser((input) => pick(input, file));
    const failure = await importBackupFile().catch((error: unknown) => error);
    expect(failure).toBeInstanceOf(rejects);
    expect(failure).not.toBeInstanceOf(InvalidBackupError);
    expect((await db.listAcquisitions()).map((a) => a.site)).toEqual(['kept']);
    expect(await db.listCampaigns()).toEqual([]);
    expect(await storedImage(idb)).toEqual(image);

    // With the memory back (the archive opened afresh by an engine without a limit), the same file imports.
    vi.restoreAllMocks();
    await db.reopenDb();
    openDatabase(where, await nodeEngine(), idb);
    operatorAtChooser((input) => pick(input, file));
    expect(await importBackupFile()).toEqual({ acquisitions: 1, campaigns: 1 });
    const back = (await db.listAcquisitions()).find((a) => a.site === 'Vulcano')!;
    expect((await db.getAcquisition(back.id))!.data).toEqual(record.data);
  });

  test('a file that is not a backup is still refused as one, not as a lack of memory', async () => {
    openDatabase('in process', await nodeEngine());
    // The refusal names the stream whose sample has no time: here a stream named like a lack of memory.
    const odd = acquisition({ data: { 'out of memory': [{ v: 1 } as never] } });
    operatorAtChooser((input) => pick(input, zipSync({ 'data.json': strToU8(JSON.stringify([odd])) })));
    const failure = await importBackupFile().catch((error: unknown) => error);
    expect(failure).toBeInstanceOf(InvalidBackupError);
    expect((failure as InvalidBackupError).reason).toContain('out of memory');
  });
});
