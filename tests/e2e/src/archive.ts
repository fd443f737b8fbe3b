// The page's saved archive as the application keeps it: the SQLite image in IndexedDB, read by the page and
// queried here with Python's sqlite3, so the image is checked by a reader other than the one that wrote it.
import { execFileSync } from 'node:child_process';
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import type { App } from './app.js';

/** The stored image, base64-encoded, or null when the page has stored none yet. */
function storedImage(app: App): Promise<string | null> {
  return app.session.evaluate<string | null>(
    `const db = await new Promise((resolve, reject) => {
       const open = indexedDB.open('sluice-sqljs', 1);
       open.onupgradeneeded = () => open.result.createObjectStore('db');
       open.onerror = () => reject(String(open.error));
       open.onsuccess = () => resolve(open.result);
     });
     const value = await new Promise((resolve, reject) => {
       const get = db.transaction('db').objectStore('db').get('data');
       get.onsuccess = () => resolve(get.result ?? null);
       get.onerror = () => reject(String(get.error));
     });
     db.close();
     if (value === null) return null;
     // The image is stored as a Blob (earlier versions: as a byte array).
     const bytes = value instanceof Blob ? new Uint8Array(await value.arrayBuffer()) : value instanceof Uint8Array ? value : new Uint8Array(value.buffer ?? value);
     let text = '';
     for (let i = 0; i < bytes.length; i += 0x8000) text += String.fromCharCode(...bytes.subarray(i, i + 0x8000));
     return btoa(text);`,
  );
}

/** The rows `sql` selects from the stored image, as objects by column name; none while nothing is stored. */
export async function queryArchive<Row>(app: App, sql: string): Promise<Row[]> {
  const image = await storedImage(app);
  if (image === null) return [];
  const dir = mkdtempSync(join(tmpdir(), 'sluice-e2e-db-'));
  try {
    const file = join(dir, 'archive.sqlite');
    writeFileSync(file, Buffer.from(image, 'base64'));
    const query =
      'import json, sqlite3, sys\n' +
      'c = sqlite3.connect(sys.argv[1]); c.row_factory = sqlite3.Row\n' +
      'print(json.dumps([dict(r) for r in c.execute(sys.argv[2])]))';
    return JSON.parse(execFileSync('/usr/bin/python3', ['-c', query, file, sql], { encoding: 'utf8' })) as Row[];
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
}
