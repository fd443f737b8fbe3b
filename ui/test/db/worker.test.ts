import { MessageChannel, type MessagePort } from 'node:worker_threads';
import { afterEach, describe, expect, test, vi } from 'vitest';
import {
  ArchiveUnreadableError,
  bulkSaveAcquisitions,
  configureDb,
  getAcquisition,
  getDb,
  listAcquisitions,
  NotStoredError,
  saveAcquisition,
  TransactionEndedError,
} from '@/lib/db';
import { openInProcess } from '@/lib/db/openInProcess';
import { connectDatabase } from '@/lib/db/workerClient';
import { serveDatabase } from '@/lib/db/workerHost';
import type { Port } from '@/lib/db/wire';
import { acquisition, countPuts, deferred, freshStorage, inspectImage, nodeEngine, storedImage, storeImage } from './helpers';

const ports: MessagePort[] = [];
afterEach(() => {
  vi.restoreAllMocks();
  for (const p of ports.splice(0)) p.close();
});

/** The database served over a message channel, as the page reaches the one in its worker. */
function overChannel(): IDBFactory {
  const idb = freshStorage();
  const { port1, port2 } = new MessageChannel();
  ports.push(port1, port2);
  serveDatabase(port1 as unknown as Port, () => openInProcess({ loadEngine: nodeEngine, indexedDB: () => idb }));
  configureDb({ open: () => connectDatabase(port2 as unknown as Port) });
  return idb;
}

describe('the database across the worker channel', () => {
  test('records make the round trip and the image is stored by the serving side', async () => {
    const idb = overChannel();
    const record = acquisition({ campaignId: 'c1', etrexFix: { lat: 1, lon: 2, ele: null, source: 'nearest', gapMs: 5 } });
    const id = await saveAcquisition(record);
    expect(await getAcquisition(id)).toEqual({ ...record, id });
    expect(await inspectImage((await storedImage(idb))!, 'SELECT count(*) AS n FROM acquisitions')).toEqual([{ n: 1 }]);
  });

  test("a rolled-back transaction takes nothing with it, while another caller's insert survives", async () => {
    const idb = overChannel();
    const db = await getDb();
    const inside = deferred();
    const proceed = deferred();
    const txRun = db.withTransactionAsync(async (tx) => {
      await tx.runAsync("INSERT INTO hcs (label, value) VALUES ('rolled back', 1)");
      inside.resolve();
      await proceed.promise;
      throw new Error('operator cancelled');
    });
    await inside.promise;
    const outside = db.runAsync("INSERT INTO hcs (label, value) VALUES ('other caller', 2)");
    proceed.resolve();
    await expect(txRun).rejects.toThrow('operator cancelled');
    await outside;
    expect(await db.getAllAsync('SELECT label FROM hcs')).toEqual([{ label: 'other caller' }]);
    expect(await inspectImage((await storedImage(idb))!, 'SELECT label FROM hcs')).toEqual([{ label: 'other caller' }]);
  });

  test('a failing statement rolls the bulk save back; a late statement on the transaction is refused', async () => {
    overChannel();
    await expect(bulkSaveAcquisitions([acquisition(), acquisition({ site: null as unknown as string })])).rejects.toThrow(
      /NOT NULL/,
    );
    expect(await listAcquisitions()).toEqual([]);
    const db = await getDb();
    let kept: Parameters<Parameters<typeof db.withTransactionAsync>[0]>[0] | null = null;
    await db.withTransactionAsync(async (tx) => {
      kept = tx;
    });
    await expect(kept!.runAsync("INSERT INTO hcs (label, value) VALUES ('x', 1)")).rejects.toBeInstanceOf(
      TransactionEndedError,
    );
  });

  test('"not stored" crosses as itself; the save is undone and its retry after an edit stores one row', async () => {
    const idb = overChannel();
    await getDb();
    const puts = countPuts();
    puts.failNext();
    await expect(saveAcquisition(acquisition({ note: 'first' }))).rejects.toBeInstanceOf(NotStoredError);
    expect(await listAcquisitions()).toEqual([]);
    await saveAcquisition(acquisition({ note: 'edited' }));
    expect(await inspectImage((await storedImage(idb))!, 'SELECT note FROM acquisitions')).toEqual([{ note: 'edited' }]);
  });

  test('an unreadable archive is reported to the page and its writes are refused', async () => {
    const idb = overChannel();
    await storeImage(idb, 'not bytes');
    const db = await getDb();
    expect(db.unreadable).toBeInstanceOf(ArchiveUnreadableError);
    await expect(saveAcquisition(acquisition())).rejects.toBeInstanceOf(ArchiveUnreadableError);
    await expect(bulkSaveAcquisitions([acquisition()])).rejects.toBeInstanceOf(ArchiveUnreadableError);
    await expect(listAcquisitions()).rejects.toBeInstanceOf(ArchiveUnreadableError);
    expect(await storedImage(idb)).toBe('not bytes');
  });

  test('a worker that dies mid-transaction fails the work and every later call at once, none left waiting', async () => {
    const idb = freshStorage();
    const { port1, port2 } = new MessageChannel();
    ports.push(port1, port2);
    serveDatabase(port1 as unknown as Port, () => openInProcess({ loadEngine: nodeEngine, indexedDB: () => idb }));
    let fail: ((error: Error) => void) | null = null;
    const db = await connectDatabase(port2 as unknown as Port, (f) => (fail = f));
    const death = new Error('the database worker failed: out of memory');
    const work = db.withTransactionAsync(async (tx) => {
      await tx.getFirstAsync('PRAGMA user_version');
      fail!(death);
      // Posted after the death: only the channel can tell that no answer will come.
      await tx.getFirstAsync('PRAGMA user_version');
    });
    await expect(work).rejects.toBe(death);
    await expect(db.getFirstAsync('PRAGMA user_version')).rejects.toBe(death);
    await expect(db.withTransactionAsync(async () => undefined)).rejects.toBe(death);
  });

  test('a failed open on the serving side is tried again by the next call', async () => {
    const idb = freshStorage();
    const { port1, port2 } = new MessageChannel();
    ports.push(port1, port2);
    let attempts = 0;
    serveDatabase(port1 as unknown as Port, () =>
      ++attempts === 1
        ? Promise.reject(new Error('engine unavailable'))
        : openInProcess({ loadEngine: nodeEngine, indexedDB: () => idb }),
    );
    configureDb({ open: () => connectDatabase(port2 as unknown as Port) });
    await expect(getDb()).rejects.toThrow('engine unavailable');
    await expect((await getDb()).getFirstAsync('PRAGMA user_version')).resolves.toEqual({ user_version: 4 });
    expect(attempts).toBe(2);
  });
});
