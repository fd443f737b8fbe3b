import { afterEach, describe, expect, test, vi } from 'vitest';
import { IDBDatabase, IDBObjectStore } from 'fake-indexeddb';
import {
  ArchiveUnreadableError,
  getDb,
  listAcquisitions,
  NotStoredError,
  reopenDb,
  runMigrations,
  saveAcquisition,
  TransactionEndedError,
} from '@/lib/db';
import { DbHandle, type Db } from '@/lib/db/handle';
import { IMAGE_PIECE_BYTES, IMAGE_READ_BYTES, ImageStore } from '@/lib/db/imageStore';
import {
  acquisition,
  buildImage,
  countPuts,
  deferred,
  freshStorage,
  inspectImage,
  nodeEngine,
  storedImage,
  storeImage,
} from './helpers';

afterEach(() => {
  vi.restoreAllMocks();
});

const V1_ACQUISITIONS = `CREATE TABLE acquisitions (
  id INTEGER PRIMARY KEY AUTOINCREMENT, timestamp INTEGER NOT NULL, site TEXT NOT NULL,
  sampling_point TEXT NOT NULL, note TEXT NOT NULL DEFAULT '', latitude REAL NOT NULL DEFAULT 0,
  longitude REAL NOT NULL DEFAULT 0, elevation REAL NOT NULL DEFAULT 0, device_name TEXT NOT NULL DEFAULT '',
  ac_height REAL NOT NULL DEFAULT 0, dimensions TEXT NOT NULL DEFAULT '[]', data TEXT NOT NULL DEFAULT '{}',
  gps_points TEXT NOT NULL DEFAULT '[]', regressions TEXT NOT NULL DEFAULT '{}', range_start TEXT NOT NULL DEFAULT '{}',
  range_end TEXT NOT NULL DEFAULT '{}', ac_temperatures TEXT NOT NULL DEFAULT '[]', ac_pressures TEXT NOT NULL DEFAULT '[]')`;
const V1_REST = [
  'CREATE INDEX idx_acq_timestamp ON acquisitions (timestamp)',
  'CREATE INDEX idx_acq_site ON acquisitions (site)',
  'CREATE INDEX idx_acq_site_ts ON acquisitions (site, timestamp)',
  'CREATE TABLE hcs (id INTEGER PRIMARY KEY AUTOINCREMENT, label TEXT NOT NULL, value REAL NOT NULL)',
  `CREATE TABLE campaigns (id TEXT PRIMARY KEY, name TEXT NOT NULL, operator TEXT NOT NULL DEFAULT '',
    site TEXT NOT NULL DEFAULT '', notes TEXT NOT NULL DEFAULT '', start_date INTEGER NOT NULL, end_date INTEGER,
    status TEXT NOT NULL DEFAULT 'draft', params TEXT NOT NULL DEFAULT '{}', points TEXT NOT NULL DEFAULT '[]')`,
];
const ROW_V2 = `INSERT INTO acquisitions (timestamp, site, sampling_point, geo_stats) VALUES (1700000000000, 'Pozzuoli', 'P7', '{"count":3}')`;

/** Stored values that are not a readable archive, one per way of being unreadable. */
async function unreadableContent(kind: 'image' | 'object' | 'text' | 'damaged'): Promise<unknown> {
  if (kind === 'object') return { not: 'bytes' };
  if (kind === 'text') return new TextEncoder().encode('this is not an SQLite file, but a season of work'.repeat(40));
  const rows = Array.from({ length: 400 }, (_, i) => `INSERT INTO t VALUES (${i}, '${'x'.repeat(200)}')`);
  const image = await buildImage(['CREATE TABLE t (id INTEGER PRIMARY KEY, s TEXT)', 'CREATE INDEX t_s ON t (s)', ...rows]);
  if (kind === 'image') return image;
  const damaged = image.slice();
  damaged.fill(0xa5, 4096 * 3 + 8, 4096 * 3 + 600); // the cells of a page in the middle of the table
  return damaged;
}

async function schemaObjects(db: Db) {
  const rows = await db.getAllAsync<{ type: string; name: string }>(
    "SELECT type, name FROM sqlite_master WHERE name NOT LIKE 'sqlite_%' ORDER BY type, name",
  );
  return rows.map((r) => `${r.type}:${r.name}`);
}

async function columns(db: Db) {
  return (await db.getAllAsync<{ name: string }>('PRAGMA table_info(acquisitions)')).map((r) => r.name);
}

describe('opening and migrating', () => {
  test('a fresh start has version 4, the three tables and four indexes, and stores its image', async () => {
    const idb = freshStorage();
    const db = await getDb();
    expect(await db.getFirstAsync('PRAGMA user_version')).toEqual({ user_version: 4 });
    expect(await schemaObjects(db)).toEqual([
      'index:idx_acq_campaign',
      'index:idx_acq_site',
      'index:idx_acq_site_ts',
      'index:idx_acq_timestamp',
      'table:acquisitions',
      'table:campaigns',
      'table:hcs',
    ]);
    expect((await columns(db)).slice(-3)).toEqual(['geo_stats', 'campaign_id', 'etrex_fix']);
    const image = await storedImage(idb);
    expect(await inspectImage(image!, 'PRAGMA user_version')).toEqual([{ user_version: 4 }]);
  });

  test('an image at version 2 runs only migrations 3 and 4 and keeps its rows', async () => {
    const image = await buildImage([
      V1_ACQUISITIONS,
      ...V1_REST,
      'ALTER TABLE acquisitions ADD COLUMN geo_stats TEXT DEFAULT NULL',
      'PRAGMA user_version = 2',
      ROW_V2,
    ]);
    const SQL = await nodeEngine();
    const report = await runMigrations(new DbHandle(new SQL.Database(image), null));
    expect(report).toEqual({ fromVersion: 2, applied: [3, 4], addedColumns: [] });

    const idb = freshStorage();
    await storeImage(idb, image);
    const db = await getDb();
    expect(await db.getFirstAsync('PRAGMA user_version')).toEqual({ user_version: 4 });
    expect(await db.getAllAsync('SELECT site, sampling_point, geo_stats, campaign_id, etrex_fix FROM acquisitions')).toEqual([
      { site: 'Pozzuoli', sampling_point: 'P7', geo_stats: '{"count":3}', campaign_id: null, etrex_fix: null },
    ]);
    expect(await schemaObjects(db)).toContain('index:idx_acq_campaign');
    const stored = await storedImage(idb);
    expect(await inspectImage(stored!, 'SELECT count(*) AS n FROM acquisitions')).toEqual([{ n: 1 }]);
  });

  test('version 4 without etrex_fix gets the column from the final check', async () => {
    const image = await buildImage([
      V1_ACQUISITIONS,
      ...V1_REST,
      'ALTER TABLE acquisitions ADD COLUMN geo_stats TEXT DEFAULT NULL',
      'ALTER TABLE acquisitions ADD COLUMN campaign_id TEXT DEFAULT NULL',
      'CREATE INDEX idx_acq_campaign ON acquisitions (campaign_id)',
      'PRAGMA user_version = 4',
      ROW_V2,
    ]);
    const SQL = await nodeEngine();
    expect(await runMigrations(new DbHandle(new SQL.Database(image), null))).toEqual({
      fromVersion: 4,
      applied: [],
      addedColumns: ['etrex_fix'],
    });
    const idb = freshStorage();
    await storeImage(idb, image);
    const db = await getDb();
    expect(await columns(db)).toContain('etrex_fix');
    expect(await db.getFirstAsync('SELECT count(*) AS n FROM acquisitions')).toEqual({ n: 1 });
  });

  test('the image is stored whole as one Blob of its bytes; one stored as a byte array is read as well', async () => {
    const idb = freshStorage();
    await saveAcquisition(acquisition());
    const raw = await new Promise<unknown>((resolve, reject) => {
      const open = idb.open('sluice-sqljs', 1);
      open.onerror = () => reject(open.error);
      open.onsuccess = () => {
        const get = open.result.transaction('db').objectStore('db').get('data');
        get.onsuccess = () => resolve(get.result);
        get.onerror = () => reject(get.error);
        open.result.close();
      };
    });
    expect(raw).toBeInstanceOf(Blob);
    const bytes = new Uint8Array(await (raw as Blob).arrayBuffer());
    expect(await inspectImage(bytes, 'SELECT site FROM acquisitions')).toEqual([{ site: 'Solfatara' }]);

    const again = freshStorage();
    await storeImage(again, bytes);
    expect((await listAcquisitions()).map((a) => a.site)).toEqual(['Solfatara']);
  });

  test('an image of several pieces and read slices, the last of each short, reads back byte for byte', async () => {
    const idb = freshStorage();
    const images = new ImageStore(() => idb);
    const image = new Uint8Array(IMAGE_READ_BYTES + 3 * IMAGE_PIECE_BYTES + 12345);
    for (let i = 0; i < image.length; i += 997) image[i] = (i * 31) & 255;
    await images.write(image);
    const back = (await images.read())!;
    expect(back.length).toBe(image.length);
    expect(Buffer.compare(back, image)).toBe(0); // (a deep equality of 19 MiB element by element takes far too long)
  });

  test('an up-to-date image is opened without writing it again', async () => {
    const idb = freshStorage();
    await getDb();
    const image = await storedImage(idb);
    freshStorage();
    const again = freshStorage();
    await storeImage(again, image);
    const puts = countPuts();
    await getDb();
    expect(puts.count).toBe(0);
  });

  test.each([
    ['the read throws', 'image'],
    ['the stored value is not binary', 'object'],
    ['SQLite says it is not a database', 'text'],
    ['the integrity check fails', 'damaged'],
  ] as const)('when %s, the archive is unreadable: nothing is listed or written, the bytes stay', async (_, kind) => {
    const idb = freshStorage();
    vi.spyOn(console, 'error').mockImplementation(() => {});
    const original = await unreadableContent(kind);
    await storeImage(idb, original);
    if (kind === 'image') {
      vi.spyOn(IDBObjectStore.prototype, 'get').mockImplementationOnce(() => {
        throw new DOMException('read failure', 'UnknownError');
      });
    }
    const db = await getDb();
    expect(db.unreadable).toBeInstanceOf(ArchiveUnreadableError);
    await expect(listAcquisitions()).rejects.toBeInstanceOf(ArchiveUnreadableError);
    await expect(saveAcquisition(acquisition())).rejects.toBeInstanceOf(ArchiveUnreadableError);
    await expect(db.withTransactionAsync(async () => undefined)).rejects.toBeInstanceOf(ArchiveUnreadableError);
    expect(await storedImage(idb)).toEqual(original);
  });

  test('after an unreadable open, reopening reads the stored archive afresh', async () => {
    const idb = freshStorage();
    vi.spyOn(console, 'error').mockImplementation(() => {});
    await storeImage(idb, await buildImage(['CREATE TABLE t (x)']));
    vi.spyOn(IDBObjectStore.prototype, 'get').mockImplementationOnce(() => {
      throw new DOMException('read failure', 'UnknownError');
    });
    expect((await getDb()).unreadable).toBeInstanceOf(ArchiveUnreadableError);
    await reopenDb();
    const db = await getDb();
    expect(db.unreadable).toBeNull();
    expect(await listAcquisitions()).toEqual([]);
  });

  test('an engine that does not load fails the open even when the read fails too: it is not taken for an unreadable archive', async () => {
    let loads = 0;
    const idb = freshStorage(() => {
      loads++;
      return loads === 1 ? Promise.reject(new Error('engine unavailable')) : nodeEngine();
    });
    await storeImage(idb, await buildImage(['CREATE TABLE t (x)']));
    vi.spyOn(IDBObjectStore.prototype, 'get').mockImplementationOnce(() => {
      throw new DOMException('read failure', 'UnknownError');
    });
    await expect(getDb()).rejects.toThrow('engine unavailable');
    const db = await getDb();
    expect(db.unreadable).toBeNull();
    expect(await db.getAllAsync("SELECT name FROM sqlite_master WHERE name = 't'")).toEqual([{ name: 't' }]);
  });

  test('two concurrent first calls share one open; a failed open is tried again on the next call', async () => {
    let loads = 0;
    freshStorage(() => {
      loads++;
      return loads === 1 ? Promise.reject(new Error('engine unavailable')) : nodeEngine();
    });
    const [a, b] = await Promise.allSettled([getDb(), getDb()]);
    expect(a).toEqual({ status: 'rejected', reason: new Error('engine unavailable') });
    expect(b.status).toBe('rejected');
    expect(loads).toBe(1);
    const [c, d] = await Promise.all([getDb(), getDb()]);
    expect(c).toBe(d);
    expect(loads).toBe(2);
    expect(await getDb()).toBe(c);
  });
});

describe('transactions', () => {
  test('a failed transaction stores nothing; a committed one stores once, with strict durability', async () => {
    const idb = freshStorage();
    const db = await getDb();
    const puts = countPuts();
    const txOptions = vi.spyOn(IDBDatabase.prototype, 'transaction');

    await expect(
      db.withTransactionAsync(async (tx) => {
        await tx.runAsync("INSERT INTO hcs (label, value) VALUES ('a', 0.1)");
        await tx.runAsync('INSERT INTO no_such_table VALUES (1)');
      }),
    ).rejects.toThrow(/no such table/);
    expect(puts.count).toBe(0);
    expect(await db.getAllAsync('SELECT * FROM hcs')).toEqual([]);

    await db.withTransactionAsync(async (tx) => {
      for (const label of ['a', 'b', 'c']) await tx.runAsync('INSERT INTO hcs (label, value) VALUES (?, ?)', label, 0.2);
    });
    expect(puts.count).toBe(1);
    const writes = txOptions.mock.calls.filter((c) => c[1] === 'readwrite');
    expect(writes.map((c) => c[2])).toEqual([{ durability: 'strict' }]);
    const image = await storedImage(idb);
    expect(await inspectImage(image!, 'SELECT label FROM hcs ORDER BY id')).toEqual([
      { label: 'a' },
      { label: 'b' },
      { label: 'c' },
    ]);
  });

  test("another caller's insert during a transaction that rolls back survives, in memory and stored", async () => {
    const idb = freshStorage();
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
    // The outside statement waits: the transaction's own row is the only one while it is open.
    proceed.resolve();
    await expect(txRun).rejects.toThrow('operator cancelled');
    await outside;
    expect(await db.getAllAsync('SELECT label FROM hcs')).toEqual([{ label: 'other caller' }]);
    const image = await storedImage(idb);
    expect(await inspectImage(image!, 'SELECT label FROM hcs')).toEqual([{ label: 'other caller' }]);
  });

  test('a statement through a transaction handle after its transaction ended is refused', async () => {
    freshStorage();
    const db = await getDb();
    let kept: Parameters<Parameters<typeof db.withTransactionAsync>[0]>[0] | null = null;
    await db.withTransactionAsync(async (tx) => {
      kept = tx;
    });
    await expect(kept!.runAsync("INSERT INTO hcs (label, value) VALUES ('late', 1)")).rejects.toBeInstanceOf(
      TransactionEndedError,
    );
    expect(await db.getAllAsync('SELECT * FROM hcs')).toEqual([]);
  });
});

describe('saving: memory never runs ahead of what is stored', () => {
  test('a failed save is undone; retried after an edit it gives one record, with the edit, stored', async () => {
    const idb = freshStorage();
    const db = await getDb();
    const puts = countPuts();
    puts.failNext();
    const record = acquisition({ note: 'fumarol' });
    await expect(saveAcquisition(record)).rejects.toBeInstanceOf(NotStoredError);
    expect(await db.getFirstAsync('SELECT count(*) AS n FROM acquisitions')).toEqual({ n: 0 });

    const id = await saveAcquisition({ ...record, note: 'fumarole' });
    expect(await db.getAllAsync('SELECT id, note FROM acquisitions')).toEqual([{ id, note: 'fumarole' }]);
    const image = await storedImage(idb);
    expect(await inspectImage(image!, 'SELECT note FROM acquisitions')).toEqual([{ note: 'fumarole' }]);
  });

  test('saves issued while a write is under way coalesce into the newest image and all resolve', async () => {
    const idb = freshStorage();
    const db = await getDb();
    const puts = countPuts();
    const first = db.runAsync("INSERT INTO hcs (label, value) VALUES ('a', 1)");
    await puts.issued(1);
    const later = ['b', 'c', 'd', 'e'].map((label) => db.runAsync('INSERT INTO hcs (label, value) VALUES (?, 1)', label));
    await Promise.all([first, ...later]);
    expect(puts.count).toBe(2);
    const image = await storedImage(idb);
    expect(await inspectImage(image!, 'SELECT count(*) AS n FROM hcs')).toEqual([{ n: 5 }]);
  });

  test('a failed write undoes every change since the stored image, also those made while it was under way', async () => {
    const idb = freshStorage();
    const db = await getDb();
    await db.runAsync("INSERT INTO hcs (label, value) VALUES ('stored', 1)");
    // The next write starts, waits until the test lets it go, and fails.
    const started = deferred();
    const release = deferred();
    vi.spyOn(ImageStore.prototype, 'write').mockImplementationOnce(async () => {
      started.resolve();
      await release.promise;
      throw new DOMException('disk full', 'QuotaExceededError');
    });
    const first = db.runAsync("INSERT INTO hcs (label, value) VALUES ('first', 1)");
    await started.promise;
    const second = db.withTransactionAsync(async (tx) => {
      await tx.runAsync("INSERT INTO hcs (label, value) VALUES ('second', 1)");
    });
    // The lock is first come, first served: once this read answers, the second change is made.
    await db.getAllAsync('SELECT 1');
    release.resolve();
    await expect(first).rejects.toBeInstanceOf(NotStoredError);
    await expect(second).rejects.toBeInstanceOf(NotStoredError);
    expect(await db.getAllAsync('SELECT label FROM hcs')).toEqual([{ label: 'stored' }]);
    expect(await inspectImage((await storedImage(idb))!, 'SELECT label FROM hcs')).toEqual([{ label: 'stored' }]);

    // Memory and storage agree again, so the next change is stored on its own.
    await db.runAsync("INSERT INTO hcs (label, value) VALUES ('again', 1)");
    expect(await inspectImage((await storedImage(idb))!, 'SELECT label FROM hcs ORDER BY id')).toEqual([
      { label: 'stored' },
      { label: 'again' },
    ]);
  });

  test('when the first image of a fresh start cannot be stored, the schema stays and the next save stores it', async () => {
    const idb = freshStorage();
    const puts = countPuts();
    puts.failNext(2); // the schema's image, then the save's
    vi.spyOn(console, 'warn').mockImplementation(() => {});
    const db = await getDb();
    await expect(saveAcquisition(acquisition())).rejects.toBeInstanceOf(NotStoredError);
    expect(await db.getFirstAsync('SELECT count(*) AS n FROM acquisitions')).toEqual({ n: 0 });
    await saveAcquisition(acquisition());
    const image = await storedImage(idb);
    expect(await inspectImage(image!, 'SELECT user_version FROM pragma_user_version')).toEqual([{ user_version: 4 }]);
    expect(await inspectImage(image!, 'SELECT count(*) AS n FROM acquisitions')).toEqual([{ n: 1 }]);
  });

  test('when the stored image cannot be read back after a failed write, nothing more is shown or written', async () => {
    const idb = freshStorage();
    const db = await getDb();
    await saveAcquisition(acquisition());
    const before = await storedImage(idb);
    const puts = countPuts();
    puts.failNext();
    vi.spyOn(console, 'error').mockImplementation(() => {});
    const get = vi.spyOn(IDBObjectStore.prototype, 'get').mockImplementation(() => {
      throw new DOMException('read failure', 'UnknownError');
    });
    await expect(saveAcquisition(acquisition({ site: 'Vesuvio' }))).rejects.toBeInstanceOf(NotStoredError);
    await expect(db.getAllAsync('SELECT * FROM acquisitions')).rejects.toBeInstanceOf(ArchiveUnreadableError);
    await expect(saveAcquisition(acquisition())).rejects.toBeInstanceOf(ArchiveUnreadableError);
    expect(db.unreadable).toBeInstanceOf(ArchiveUnreadableError);
    get.mockRestore();
    expect(await storedImage(idb)).toEqual(before);
  });
});
