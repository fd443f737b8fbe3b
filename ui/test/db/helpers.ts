import { readFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import { IDBFactory, IDBObjectStore } from 'fake-indexeddb';
import { expect, vi } from 'vitest';
import type { SqlJsStatic } from 'sql.js';
import { configureDb } from '@/lib/db';
import { loadEngine } from '@/lib/db/engine';
import { IMAGE_DB_NAME, IMAGE_DB_VERSION, IMAGE_KEY, IMAGE_STORE } from '@/lib/db/imageStore';
import type { NewAcquisition, TrackFix, TrackPoint } from '@/lib/types';

const require = createRequire(import.meta.url);
const wasmBinary = readFileSync(require.resolve('sql.js/dist/sql-wasm.wasm'));

let engine: Promise<SqlJsStatic> | null = null;
/** The real SQLite engine, its WebAssembly read from node_modules. */
export function nodeEngine(): Promise<SqlJsStatic> {
  engine ??= loadEngine({ wasmBinary: wasmBinary.buffer.slice(0) as ArrayBuffer });
  return engine;
}

/** A new, empty IndexedDB and a database module that will open afresh against it. */
export function freshStorage(loadEngine: () => Promise<SqlJsStatic> = nodeEngine): IDBFactory {
  const factory = new IDBFactory();
  globalThis.indexedDB = factory;
  configureDb({ loadEngine, indexedDB: () => factory });
  return factory;
}

function openImageDb(factory: IDBFactory): Promise<IDBDatabase> {
  return new Promise((resolve, reject) => {
    const req = factory.open(IMAGE_DB_NAME, IMAGE_DB_VERSION);
    req.onupgradeneeded = () => req.result.createObjectStore(IMAGE_STORE);
    req.onsuccess = () => resolve(req.result);
    req.onerror = () => reject(req.error);
  });
}

/** What is stored under "data", read directly: a Blob's bytes, any other value as it is (undefined: none). */
export async function storedImage(factory: IDBFactory): Promise<Uint8Array | undefined> {
  const idb = await openImageDb(factory);
  let value: unknown;
  try {
    value = await new Promise((resolve, reject) => {
      const req = idb.transaction(IMAGE_STORE).objectStore(IMAGE_STORE).get(IMAGE_KEY);
      req.onsuccess = () => resolve(req.result);
      req.onerror = () => reject(req.error);
    });
  } finally {
    idb.close();
  }
  return value instanceof Blob ? new Uint8Array(await value.arrayBuffer()) : (value as Uint8Array | undefined);
}

export async function storeImage(factory: IDBFactory, bytes: unknown): Promise<void> {
  const idb = await openImageDb(factory);
  try {
    await new Promise<void>((resolve, reject) => {
      const tx = idb.transaction(IMAGE_STORE, 'readwrite');
      tx.objectStore(IMAGE_STORE).put(bytes, IMAGE_KEY);
      tx.oncomplete = () => resolve();
      tx.onerror = () => reject(tx.error);
    });
  } finally {
    idb.close();
  }
}

/** Builds an image by running `statements` on an empty database. */
export async function buildImage(statements: string[]): Promise<Uint8Array> {
  const SQL = await nodeEngine();
  const db = new SQL.Database();
  try {
    for (const s of statements) db.run(s);
    return db.export();
  } finally {
    db.close();
  }
}

/** Opens a stored image with the engine, for looking at it without the application's code. */
export async function inspectImage<T>(bytes: Uint8Array, sql: string): Promise<T[]> {
  const SQL = await nodeEngine();
  const db = new SQL.Database(bytes);
  try {
    const res = db.exec(sql)[0];
    if (!res) return [];
    return res.values.map((v) => Object.fromEntries(res.columns.map((c, i) => [c, v[i]])) as T);
  } finally {
    db.close();
  }
}

export function acquisition(overrides: Partial<NewAcquisition> = {}): NewAcquisition {
  return {
    timestamp: Date.UTC(2025, 5, 1, 10, 0, 0),
    site: 'Solfatara',
    samplingPoint: 'A1',
    note: '',
    latitude: 40.8,
    longitude: 14.1,
    elevation: 95,
    deviceName: 'TARN-01',
    acHeight: 0.1,
    dimensions: [{ id: '53a4', name: 'CO2', unit: 'ppm', kind: 'flux' }],
    data: { '53a4': [{ t: 0, v: 410 }, { t: 0.5, v: 412.5 }] },
    gpsPoints: [],
    regressions: { '53a4': { slope: 5, intercept: 410, r2: 0.99, numPoints: 2 } },
    rangeStart: { '53a4': 0 },
    rangeEnd: { '53a4': 0.5 },
    acTemperatures: [21.5],
    acPressures: [1013.2],
    geoStats: null,
    campaignId: null,
    etrexFix: null,
    ...overrides,
  };
}

/** Counts the image writes that reach IndexedDB (and lets a test make the next ones fail). */
export function countPuts() {
  const spy = vi.spyOn(IDBObjectStore.prototype, 'put');
  return {
    get count() {
      return spy.mock.calls.length;
    },
    failNext(times = 1) {
      for (let i = 0; i < times; i++) {
        spy.mockImplementationOnce(() => {
          throw new DOMException('disk full', 'QuotaExceededError');
        });
      }
    },
    /** Waits (bounded turns of the event loop) until `n` puts have been issued; their writes are still under way. */
    async issued(n: number) {
      for (let i = 0; i < 1000 && spy.mock.calls.length < n; i++) await new Promise((r) => setTimeout(r, 0));
      expect(spy.mock.calls.length).toBe(n);
    },
  };
}

export function deferred<T = void>() {
  let resolve!: (v: T) => void;
  let reject!: (e: unknown) => void;
  const promise = new Promise<T>((res, rej) => {
    resolve = res;
    reject = rej;
  });
  return { promise, resolve, reject };
}

/**
 * Position of a moment in a sorted track: interpolated between the points around it when they are at most
 * 2 × window apart, else the nearest point within the window, else no fix.
 */
export function correlateForTest(track: TrackPoint[], m: number, w: number): TrackFix {
  const none: TrackFix = { lat: 0, lon: 0, ele: null, source: 'none', gapMs: Infinity };
  if (track.length === 0) return none;
  let i = 0;
  while (i < track.length && track[i].tMs < m) i++;
  const before = i > 0 ? track[i - 1] : undefined;
  const after = i < track.length ? track[i] : undefined;
  const nearest = before && after ? (m - before.tMs <= after.tMs - m ? before : after) : (before ?? after)!;
  const gapMs = Math.abs(nearest.tMs - m);
  if (before && after && after.tMs - before.tMs <= 2 * w) {
    const f = after.tMs === before.tMs ? 0 : (m - before.tMs) / (after.tMs - before.tMs);
    const ele =
      before.ele !== null && after.ele !== null ? before.ele + f * (after.ele - before.ele) : (before.ele ?? after.ele);
    return {
      lat: before.lat + f * (after.lat - before.lat),
      lon: before.lon + f * (after.lon - before.lon),
      ele,
      source: 'interp',
      gapMs,
    };
  }
  if (gapMs <= w) return { lat: nearest.lat, lon: nearest.lon, ele: nearest.ele, source: 'nearest', gapMs };
  return none;
}
