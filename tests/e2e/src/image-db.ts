// The database image in the web view's indexed storage, where the interface keeps it: served to the page from
// a file, and the page's code to open that storage and put an image there.
import { readFileSync } from 'node:fs';
import { createServer, type Server } from 'node:http';
import type { AddressInfo } from 'node:net';

/** Serves the image file to the page (another origin, so with CORS). */
export function serveImage(file: string): Promise<{ server: Server; url: string }> {
  const bytes = readFileSync(file);
  const server = createServer((_, res) => {
    res.writeHead(200, {
      'Content-Type': 'application/octet-stream',
      'Content-Length': bytes.length,
      'Access-Control-Allow-Origin': '*',
    });
    res.end(bytes);
  });
  return new Promise((resolve) => server.listen(0, '127.0.0.1', () => resolve({ server, url: `http://127.0.0.1:${(server.address() as AddressInfo).port}/image` })));
}

/** Page code: `openImageDb()` opens the image's storage, `putImage(db, bytes)` writes an image until stored. */
export const OPEN_IMAGE_DB = `
  const openImageDb = () => new Promise((resolve, reject) => {
    const open = indexedDB.open('sluice-sqljs', 1);
    open.onupgradeneeded = () => open.result.createObjectStore('db');
    open.onerror = () => reject(String(open.error));
    open.onsuccess = () => resolve(open.result);
  });
  const putImage = (db, bytes) => new Promise((resolve, reject) => {
    const tx = db.transaction('db', 'readwrite', { durability: 'strict' });
    tx.objectStore('db').put(bytes, 'data');
    tx.oncomplete = () => resolve();
    tx.onerror = tx.onabort = () => reject(String(tx.error));
  });`;

