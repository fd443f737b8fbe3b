// Figures of the real application (not a test) with a season's archive: start to the Archive showing the list,
// one save until it is stored, the longest gap of the page's main thread during each, and a bare write of the
// same image into the web view's indexed storage (from the page's thread and from a worker) in the same run.
// The images are built beforehand by ui/bench/seasonImage.ts; their paths come as "name=file" arguments.
import { createServer, type Server } from 'node:http';
import { readdirSync, readFileSync, statSync } from 'node:fs';
import { join } from 'node:path';
import type { AddressInfo } from 'node:net';
import { cpus, loadavg } from 'node:os';
import { App, Sandbox } from './app.js';
import { waitFor } from './webdriver.js';

const SAVES = 3;
const LIST_TIMEOUT_MS = 120_000;
const IDLE_MS = 3000;

const ms = (v: number): string => `${v.toFixed(0)} ms`;
const median = (xs: number[]): number => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)]!;

/** Serves the image file to the page (another origin, so with CORS). */
function serveImage(file: string): Promise<{ server: Server; url: string }> {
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

// The page's ticker: a message-channel ping-pong whose longest gap is the longest stretch the main thread was held.
const TICKER = `
  window.__seasonTicker = (() => {
    const channel = new MessageChannel();
    let longest = 0, endedAt = 0, last = performance.now(), running = true;
    channel.port1.onmessage = () => {
      const now = performance.now();
      if (now - last > longest) { longest = now - last; endedAt = now; }
      last = now;
      if (running) channel.port2.postMessage(0);
    };
    channel.port2.postMessage(0);
    return { stop() { running = false; channel.port1.close(); return longest; }, get endedAt() { return endedAt; } };
  })();`;

const OPEN_IMAGE_DB = `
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

interface BareWrite {
  pageMs: number;
  pageGapMs: number;
  workerMs: number;
  workerGapMs: number;
  piecesMs: number;
  piecesGapMs: number;
  bytes: number;
}

/** Writes the image as the application stores it, once from the page's thread and once from a worker. */
async function bareWrites(app: App, url: string): Promise<BareWrite> {
  return app.session.evaluate<BareWrite>(
    `${OPEN_IMAGE_DB}
     const buffer = await (await fetch(args[0])).arrayBuffer();
     const db = await openImageDb();
     ${TICKER}
     let t = performance.now();
     await putImage(db, new Uint8Array(buffer));
     const pageMs = performance.now() - t;
     const pageGapMs = window.__seasonTicker.stop();
     db.close();

     // In a worker: the bytes as one byte array, then as a Blob of 1 MiB pieces handed over a turn apart.
     const code = ${JSON.stringify(OPEN_IMAGE_DB)} +
       'const pieces = async (u8) => { const parts = []; for (let i = 0; i < u8.length; i += 1048576) {' +
       ' parts.push(new Blob([u8.subarray(i, i + 1048576)])); await new Promise((r) => setTimeout(r, 0)); } return new Blob(parts); };' +
       'onmessage = async (e) => { const db = await openImageDb(); const t = performance.now(); const u8 = new Uint8Array(e.data.bytes);' +
       ' await putImage(db, e.data.pieces ? await pieces(u8) : u8); db.close(); postMessage(performance.now() - t); };';
     const inWorker = async (pieces) => {
       const worker = new Worker(URL.createObjectURL(new Blob([code], { type: 'text/javascript' })));
       const copy = buffer.slice(0);
       ${TICKER}
       const took = await new Promise((resolve, reject) => {
         worker.onmessage = (e) => resolve(e.data);
         worker.onerror = (e) => reject(String(e.message));
         worker.postMessage({ bytes: copy, pieces }, [copy]);
       });
       const gap = window.__seasonTicker.stop();
       worker.terminate();
       return [took, gap];
     };
     const [workerMs, workerGapMs] = await inWorker(false);
     const [piecesMs, piecesGapMs] = await inWorker(true);
     return { pageMs, pageGapMs, workerMs, workerGapMs, piecesMs, piecesGapMs, bytes: buffer.byteLength };`,
    [url],
  );
}

/** Loads the Archive afresh: the time from the page's start until it shows "<count> saved", and the longest gap. */
async function startToList(app: App, count: number): Promise<{ listMs: number; gapMs: number }> {
  await app.session.navigate('sluice://localhost/archive');
  return app.session.evaluate<{ listMs: number; gapMs: number }>(
    `${TICKER}
     const want = args[0] + ' saved';
     const shown = () => document.querySelector('[data-testid=saved-count]')?.textContent === want;
     await new Promise((resolve) => {
       if (shown()) return resolve();
       const observer = new MutationObserver(() => { if (shown()) { observer.disconnect(); resolve(); } });
       observer.observe(document.body, { subtree: true, childList: true, characterData: true });
     });
     return { listMs: performance.now(), gapMs: window.__seasonTicker.stop() };`,
    [count],
  );
}

/** Opens a record on the Review screen, recalculates every flux stream, and times the Save until it is stored. */
async function oneSave(app: App, id: number): Promise<{ saveMs: number; gapMs: number; gapEndMs: number; idleGapMs: number }> {
  await app.session.navigate(`sluice://localhost/review/${id}`);
  const byText = (text: string) =>
    `[...document.querySelectorAll('button')].find((b) => b.textContent.trim() === ${JSON.stringify(text)} && !b.disabled)`;
  await waitFor('the Review screen', async () => ((await app.session.execute<boolean>(`return !!${byText('Apply to all')};`)) ? true : undefined), LIST_TIMEOUT_MS);
  await app.session.execute(`${byText('Apply to all')}.click();`);
  await waitFor('the Save button', async () => ((await app.session.execute<boolean>(`return !!${byText('Save')};`)) ? true : undefined));
  // The same screen left alone for a while: what the page's thread does without any storage work.
  const idleGapMs = await app.session.evaluate<number>(`${TICKER} await new Promise((r) => setTimeout(r, args[0])); return window.__seasonTicker.stop();`, [IDLE_MS]);
  const save = await app.session.evaluate<{ saveMs: number; gapMs: number; gapEndMs: number }>(
    `const saved = () => document.querySelector('[data-testid=snackbar]')?.textContent?.includes('Changes saved');
     ${TICKER}
     const t = performance.now();
     ${byText('Save')}.click();
     await new Promise((resolve) => {
       const observer = new MutationObserver(() => { if (saved()) { observer.disconnect(); resolve(); } });
       observer.observe(document.body, { subtree: true, childList: true, characterData: true });
     });
     const saveMs = performance.now() - t;
     const gapMs = window.__seasonTicker.stop();
     return { saveMs, gapMs, gapEndMs: window.__seasonTicker.endedAt - t };`,
  );
  return { ...save, idleGapMs };
}

/** The name of the database worker's script in the built interface. */
function dbWorkerScript(): string {
  const top = process.env.SLUICE_TOP ?? join(process.cwd(), '../..');
  const found = readdirSync(join(top, 'ui/dist/assets')).filter((f) => /^dbWorker-.*\.js$/.test(f));
  if (found.length !== 1) throw new Error(`expected one database worker script, found ${found.length}`);
  return `/assets/${found[0]}`;
}

/**
 * The application's own database worker, started a second time by the bench and spoken to over its wire: one
 * UPDATE of a record until it is stored, with no screen involved. Tells the storage road from the screens' work.
 */
async function workerAlone(app: App): Promise<{ saveMs: number; gapMs: number }[]> {
  return app.session.evaluate<{ saveMs: number; gapMs: number }[]>(
    `const worker = new Worker(args[0], { type: 'module', name: 'season-bench' });
     let next = 0;
     const waiting = new Map();
     worker.onmessage = (e) => { const w = waiting.get(e.data.id); waiting.delete(e.data.id); e.data.ok ? w.resolve(e.data.value) : w.reject(new Error(JSON.stringify(e.data.error))); };
     const call = (request) => new Promise((resolve, reject) => { const id = ++next; waiting.set(id, { resolve, reject }); worker.postMessage({ ...request, id }); });
     await call({ op: 'open' });
     const results = [];
     for (let i = 0; i < args[1]; i++) {
       ${TICKER}
       const t = performance.now();
       await call({ op: 'run', sql: 'UPDATE acquisitions SET note = ? WHERE id = ?', params: ['bench ' + i, 1], tx: null });
       results.push({ saveMs: performance.now() - t, gapMs: window.__seasonTicker.stop() });
     }
     worker.terminate();
     return results;`,
    [dbWorkerScript(), SAVES],
  );
}

async function season(name: string, file: string): Promise<void> {
  const count = 1000;
  const { server, url } = await serveImage(file);
  const sandbox = new Sandbox();
  let app: App | undefined;
  try {
    app = await App.start(sandbox);
    await app.session.setScriptTimeout(LIST_TIMEOUT_MS);
    const bare = await bareWrites(app, url);
    const list = await startToList(app, count);
    const saves: { saveMs: number; gapMs: number; gapEndMs: number; idleGapMs: number }[] = [];
    for (let i = 0; i < SAVES; i++) saves.push(await oneSave(app, 1 + i));
    const alone = await workerAlone(app);
    const saveMs = median(saves.map((s) => s.saveMs));
    console.log(`${name} season: ${count} acquisitions, image ${(statSync(file).size / 1048576).toFixed(0)} MiB`);
    console.log(`  start -> Archive shows "${count} saved": ${ms(list.listMs)}; longest main-thread gap meanwhile ${ms(list.gapMs)} (from the page's first script the driver runs)`);
    console.log(`  save (Review, one record) -> stored: median ${ms(saveMs)} of ${SAVES} (${saves.map((s) => ms(s.saveMs)).join(', ')}); longest main-thread gap of each ${saves.map((s) => `${ms(s.gapMs)} (ending ${ms(s.gapEndMs)} after the press)`).join(', ')}; on the same screen left alone for ${IDLE_MS / 1000} s before: ${saves.map((s) => ms(s.idleGapMs)).join(', ')}`);
    console.log(`  the database worker alone, one UPDATE -> stored: ${alone.map((a) => `${ms(a.saveMs)} (main thread held up to ${ms(a.gapMs)})`).join(', ')}`);
    console.log(`  bare write of the image from the page's thread: ${ms(bare.pageMs)}, main thread held up to ${ms(bare.pageGapMs)}`);
    console.log(`  bare write of the image from a worker: ${ms(bare.workerMs)}, main thread held up to ${ms(bare.workerGapMs)}`);
    console.log(`  bare write from a worker as a Blob of 1 MiB pieces (the form the application stores): ${ms(bare.piecesMs)}, main thread held up to ${ms(bare.piecesGapMs)}`);
    console.log(`  machine load average at the end: ${loadavg()[0]!.toFixed(1)} on ${cpus().length} cores (figures stretch with it)`);
    console.log(`  save / bare write from a worker: ${(saveMs / bare.workerMs).toFixed(2)}; / bare write in pieces: ${(saveMs / bare.piecesMs).toFixed(2)} (target <= 1.5)`);
  } finally {
    await app?.stop();
    sandbox.remove();
    server.close();
  }
}

for (const arg of process.argv.slice(2)) {
  const [name, file] = arg.split('=') as [string, string];
  await season(name, file);
}
