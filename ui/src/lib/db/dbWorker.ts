/// <reference lib="webworker" />
// The database worker: the engine, the image exports and the IndexedDB writes run here, off the page's thread.
import { openInProcess } from './openInProcess';
import { loadBrowserEngine } from './engine';
import { serveDatabase } from './workerHost';

serveDatabase(self as unknown as DedicatedWorkerGlobalScope, () =>
  openInProcess({ loadEngine: loadBrowserEngine, indexedDB: () => self.indexedDB }),
);
