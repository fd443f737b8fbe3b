import { connectDatabase } from './workerClient';
import { loadBrowserEngine } from './engine';
import type { Db } from './handle';
import { openInProcess, type EngineAndStorage } from './openInProcess';

type Opener = () => Promise<Db>;

/**
 * In a page the database lives in a worker, so exporting and storing the image never holds up the page;
 * where no worker can start it runs on this thread.
 */
async function openDefault(): Promise<Db> {
  if (typeof Worker !== 'undefined') {
    try {
      return await openInWorker();
    } catch (error) {
      // Only a worker that cannot run falls back; a database the worker could not open stays failed.
      if (!(error instanceof WorkerStartError)) throw error;
      console.warn('[db] the database worker did not start; running on the page:', error);
    }
  }
  return openInProcess({ loadEngine: loadBrowserEngine, indexedDB: () => globalThis.indexedDB });
}

class WorkerStartError extends Error {}

async function openInWorker(): Promise<Db> {
  const worker = new Worker(new URL('./dbWorker.ts', import.meta.url), { type: 'module', name: 'sluice-db' });
  let failAll: ((error: Error) => void) | null = null;
  const failed = new Promise<never>((_, reject) => {
    worker.addEventListener('error', (event) => {
      const error = new WorkerStartError(`the database worker failed: ${event.message || 'it could not be loaded'}`);
      failAll?.(error);
      reject(error);
    });
  });
  failed.catch(() => undefined);
  try {
    return await Promise.race([
      connectDatabase(worker, (fail) => (failAll = fail), () => worker.terminate()),
      failed,
    ]);
  } catch (error) {
    worker.terminate();
    throw error;
  }
}

let opener: Opener = openDefault;
let pending: Promise<Db> | null = null;

/**
 * Tests and benchmarks: opens on this thread with the given engine loader and IndexedDB, or with an opener
 * of their own, and forgets the open database, so the next `getDb` opens afresh.
 */
export function configureDb(how: EngineAndStorage | { open: Opener }): void {
  opener = 'open' in how ? how.open : () => openInProcess(how);
  pending = null;
}

/**
 * Lets the open database go, so the next `getDb` reads the stored archive afresh (the operator's retry after
 * an unreadable archive). The stored image is not touched.
 */
export async function reopenDb(): Promise<void> {
  const open = pending;
  pending = null;
  if (open) (await open.catch(() => null))?.close();
}

/** The one database handle. Concurrent first calls share one open; a failed open is tried again next call. */
export function getDb(): Promise<Db> {
  if (!pending) {
    const opening = opener();
    pending = opening;
    opening.catch(() => {
      if (pending === opening) pending = null;
    });
  }
  return pending;
}
