import { nextTurn } from '@/lib/nextTurn';

/** The database image in IndexedDB: database "sluice-sqljs" v1, store "db", the whole SQLite file under "data". */
export const IMAGE_DB_NAME = 'sluice-sqljs';
export const IMAGE_DB_VERSION = 1;
export const IMAGE_STORE = 'db';
export const IMAGE_KEY = 'data';

function requestResult<T>(req: IDBRequest<T>): Promise<T> {
  return new Promise((resolve, reject) => {
    req.onsuccess = () => resolve(req.result);
    req.onerror = () => reject(req.error ?? new Error('IndexedDB request failed'));
  });
}

function transactionDone(tx: IDBTransaction): Promise<void> {
  return new Promise((resolve, reject) => {
    tx.oncomplete = () => resolve();
    tx.onerror = () => reject(tx.error ?? new Error('IndexedDB transaction failed'));
    tx.onabort = () => reject(tx.error ?? new Error('IndexedDB transaction aborted'));
  });
}

/**
 * The image crosses to the browser's storage process in pieces of this size. In WebKitGTK every byte that
 * reaches indexed storage, even from a worker, is copied on the page's main thread; one piece at a time, with a
 * turn of the event loop between pieces, keeps each such copy to a few milliseconds.
 */
export const IMAGE_PIECE_BYTES = 1024 * 1024;

/** The image as a Blob made of pieces, each handed over on its own turn. */
async function piecewiseBlob(bytes: Uint8Array): Promise<Blob> {
  const pieces: Blob[] = [];
  for (let at = 0; at < bytes.length; at += IMAGE_PIECE_BYTES) {
    pieces.push(new Blob([bytes.subarray(at, at + IMAGE_PIECE_BYTES) as Uint8Array<ArrayBuffer>]));
    await nextTurn();
  }
  return new Blob(pieces, { type: 'application/x-sqlite3' });
}

/**
 * The stored Blob is read back in slices of this size. Every slice is a request of its own that passes the
 * page's main thread: with 1 MiB slices a 442 MiB image read back in about twice the time, while 16 MiB slices
 * keep the main thread's work in the same short steps.
 */
export const IMAGE_READ_BYTES = 16 * 1024 * 1024;

/**
 * Slices read back at once: two keep the storage process busy; four let the page's main thread receive bursts
 * of the image's bytes in one go at the start of a read.
 */
const READS_IN_FLIGHT = 2;

async function blobBytes(blob: Blob): Promise<Uint8Array> {
  const bytes = new Uint8Array(blob.size);
  let next = 0;
  const reader = async () => {
    for (let at = next; at < blob.size; at = next) {
      next += IMAGE_READ_BYTES;
      bytes.set(new Uint8Array(await blob.slice(at, at + IMAGE_READ_BYTES).arrayBuffer()), at);
    }
  };
  await Promise.all(Array.from({ length: READS_IN_FLIGHT }, reader));
  return bytes;
}

/**
 * Converts what the store holds into bytes: a Blob (as written now) or a byte array (as written by earlier
 * versions). Anything else is a read failure, not "no image".
 */
async function asBytes(value: unknown): Promise<Uint8Array> {
  if (value instanceof Blob) return blobBytes(value);
  if (value instanceof Uint8Array) return value;
  if (value instanceof ArrayBuffer) return new Uint8Array(value);
  if (ArrayBuffer.isView(value)) return new Uint8Array(value.buffer, value.byteOffset, value.byteLength);
  throw new Error(`the stored image is not binary (${Object.prototype.toString.call(value)})`);
}

/**
 * Reads and writes the image through one connection, opened on first use and reopened only after it closes.
 * The whole image is replaced at every write, as one Blob of its bytes under "data"; writes resolve when
 * IndexedDB reports the transaction complete with strict durability.
 */
export class ImageStore {
  private connection: Promise<IDBDatabase> | null = null;

  constructor(private readonly factory: () => IDBFactory) {}

  private connect(): Promise<IDBDatabase> {
    if (!this.connection) {
      const opening = new Promise<IDBDatabase>((resolve, reject) => {
        const req = this.factory().open(IMAGE_DB_NAME, IMAGE_DB_VERSION);
        req.onupgradeneeded = () => {
          if (!req.result.objectStoreNames.contains(IMAGE_STORE)) req.result.createObjectStore(IMAGE_STORE);
        };
        req.onsuccess = () => {
          const idb = req.result;
          const forget = () => {
            if (this.connection === opening) this.connection = null;
          };
          // Another page upgrading the database, or the browser closing it: let go and reconnect next time.
          idb.onversionchange = () => {
            idb.close();
            forget();
          };
          idb.onclose = forget;
          resolve(idb);
        };
        req.onerror = () => reject(req.error ?? new Error('IndexedDB open failed'));
        req.onblocked = () => reject(new Error('IndexedDB open blocked by another connection'));
      });
      this.connection = opening;
      opening.catch(() => {
        if (this.connection === opening) this.connection = null;
      });
    }
    return this.connection;
  }

  /** The stored image, or null when there is no record. Any failure rejects: it is never taken for "empty". */
  async read(): Promise<Uint8Array | null> {
    const idb = await this.connect();
    const tx = idb.transaction(IMAGE_STORE, 'readonly');
    const value = await requestResult(tx.objectStore(IMAGE_STORE).get(IMAGE_KEY));
    return value === undefined ? null : asBytes(value);
  }

  async write(image: Uint8Array): Promise<void> {
    const bytes = await piecewiseBlob(image);
    const idb = await this.connect();
    const tx = idb.transaction(IMAGE_STORE, 'readwrite', { durability: 'strict' });
    const done = transactionDone(tx);
    tx.objectStore(IMAGE_STORE).put(bytes, IMAGE_KEY);
    await done;
  }
}
