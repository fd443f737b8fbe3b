// Figures of the real application (not a test) with a season's archive: start to the Archive showing the list,
// one save until it is stored, the longest gap of the page's main thread during each (with the kernel's count of
// that thread's time on and waiting for a processor), the database worker's own open, listing and update, and a
// bare write of the same image into the web view's indexed storage (from the page's thread and from a worker).
// The images are built beforehand by ui/bench/seasonImage.ts; their paths come as "name=file" arguments.
import { readdirSync, statSync } from 'node:fs';
import { join } from 'node:path';
import { cpus, loadavg } from 'node:os';
import { App, Sandbox } from './app.js';
import { OPEN_IMAGE_DB, serveImage } from './image-db.js';
import { descendants, longestStall, threadTimes } from './processes.js';
import { waitFor } from './webdriver.js';

const SAVES = 3;
const LIST_TIMEOUT_MS = 120_000;
const IDLE_MS = 3000;

const ms = (v: number): string => `${v.toFixed(0)} ms`;

/**
 * What the web process's main thread did while `work` ran, from the kernel's count: time on a processor, time it
 * was ready but waited for one (a loaded machine stretches the page's gaps that way without any work of the
 * page's), and its longest stretch of running without a break.
 */
interface ThreadTime {
  cpuMs: number;
  waitedMs: number;
  longestRunMs: number;
}

async function measured<T>(app: App, work: () => Promise<T>): Promise<T & { thread: ThreadTime }> {
  const web = app.pids().flatMap((pid) => descendants(pid)).find((p) => p.comm.startsWith('WebKitWebProces'));
  if (!web) throw new Error('no web process found below the application');
  const before = threadTimes(web.pid);
  const running = work();
  const longestRunMs = await longestStall(web.pid, running);
  const after = threadTimes(web.pid);
  return { ...(await running), thread: { cpuMs: after.cpuMs - before.cpuMs, waitedMs: after.waitedMs - before.waitedMs, longestRunMs } };
}

const threadText = (t: ThreadTime): string =>
  `main thread on a processor ${ms(t.cpuMs)}, its longest unbroken run ${ms(t.longestRunMs)}, ready but waiting for a processor ${ms(t.waitedMs)}`;
const median = (xs: number[]): number => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)]!;

// The page's ticker: a timer due every few milliseconds; the longest interval between two of its runs is the
// longest stretch the main thread could not answer. It sleeps in between, as a page waiting for input does: a
// ticker that never sleeps (a message ping-pong) is always ready to run, so on a loaded machine every time the
// kernel hands its processor to another process shows as a gap, and it takes the main thread's processor time
// from the page's own work.
const TICK_MS = 4;
const TICKER = `
  window.__seasonTicker = (() => {
    const started = performance.now();
    let longest = 0, endedAt = 0, last = started, timer = 0;
    const long = [];
    const tick = () => {
      const now = performance.now();
      if (now - last > longest) { longest = now - last; endedAt = now; }
      if (now - last > 30) long.push([Math.round(last - started), Math.round(now - last)]);
      last = now;
      timer = setTimeout(tick, ${TICK_MS});
    };
    timer = setTimeout(tick, ${TICK_MS});
    return {
      stop() { clearTimeout(timer); tick(); clearTimeout(timer); return longest; },
      get endedAt() { return endedAt; },
      // The gaps over 30 ms as "start+length" in ms from the ticker's start, the longest first.
      get gaps() { return [...long].sort((a, b) => b[1] - a[1]).slice(0, 6).map(([at, len]) => at + '+' + len).join(' '); },
    };
  })();`;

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

/**
 * Loads the Archive afresh: the time from the page's start until it shows "<count> saved" and until that frame is
 * drawn, and the longest gap meanwhile.
 */
async function startToList(app: App, count: number) {
  await app.session.navigate('sluice://localhost/archive');
  return measured(app, () =>
    app.session.evaluate<{ listMs: number; drawnMs: number; gapMs: number; gaps: string }>(
      `${TICKER}
       const want = args[0] + ' saved';
       const shown = () => document.querySelector('[data-testid=saved-count]')?.textContent === want;
       await new Promise((resolve) => {
         if (shown()) return resolve();
         const observer = new MutationObserver(() => { if (shown()) { observer.disconnect(); resolve(); } });
         observer.observe(document.body, { subtree: true, childList: true, characterData: true });
       });
       const listMs = performance.now();
       // The frame that shows it: style, layout and paint of the list happen before the next animation frame's end.
       await new Promise((resolve) => requestAnimationFrame(() => setTimeout(resolve, 0)));
       return { listMs, drawnMs: performance.now(), gapMs: window.__seasonTicker.stop(), gaps: window.__seasonTicker.gaps };`,
      [count],
    ),
  );
}

interface Save {
  saveMs: number;
  gapMs: number;
  gapEndMs: number;
  gaps: string;
}

/** Opens a record on the Review screen, recalculates every flux stream, and times the Save until it is stored. */
async function oneSave(app: App, id: number) {
  await app.session.navigate(`sluice://localhost/review/${id}`);
  const byText = (text: string) =>
    `[...document.querySelectorAll('button')].find((b) => b.textContent.trim() === ${JSON.stringify(text)} && !b.disabled)`;
  await waitFor('the Review screen', async () => ((await app.session.execute<boolean>(`return !!${byText('Apply to all')};`)) ? true : undefined), LIST_TIMEOUT_MS);
  await app.session.execute(`${byText('Apply to all')}.click();`);
  await waitFor('the Save button', async () => ((await app.session.execute<boolean>(`return !!${byText('Save')};`)) ? true : undefined));
  // The same screen left alone for a while: what the page's thread does without any storage work.
  const idle = await measured(app, async () => ({
    gapMs: await app.session.evaluate<number>(`${TICKER} await new Promise((r) => setTimeout(r, args[0])); return window.__seasonTicker.stop();`, [IDLE_MS]),
  }));
  const save = await measured(app, () =>
    app.session.evaluate<Save>(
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
       return { saveMs, gapMs, gapEndMs: window.__seasonTicker.endedAt - t, gaps: window.__seasonTicker.gaps };`,
    ),
  );
  return { ...save, idle };
}

/** The name of the database worker's script in the built interface. */
function dbWorkerScript(): string {
  const top = process.env.SLUICE_TOP ?? join(process.cwd(), '../..');
  const found = readdirSync(join(top, 'ui/dist/assets')).filter((f) => /^dbWorker-.*\.js$/.test(f));
  if (found.length !== 1) throw new Error(`expected one database worker script, found ${found.length}`);
  return `/assets/${found[0]}`;
}

interface Step {
  ms: number;
  gapMs: number;
  gaps: string;
}

/** The listing the Archive runs, as its screen asks for it (every column but the samples and the positions). */
const LISTING_SQL =
  'SELECT id, timestamp, site, sampling_point, note, latitude, longitude, elevation, device_name, ac_height, dimensions, ' +
  'regressions, range_start, range_end, ac_temperatures, ac_pressures, geo_stats, campaign_id, etrex_fix ' +
  'FROM acquisitions ORDER BY timestamp DESC, site ASC';

/**
 * The application's own database worker, started a second time by the bench and spoken to over its wire: the
 * open (read back, engine, check), the Archive's listing, and one UPDATE of a record until it is stored, each
 * with no screen involved. Tells the storage road from the screens' work.
 */
async function workerAlone(app: App) {
  await app.session.evaluate(
    `const worker = new Worker(args[0], { type: 'module', name: 'season-bench' });
     let next = 0;
     const waiting = new Map();
     worker.onmessage = (e) => { const w = waiting.get(e.data.id); if (!w) return; waiting.delete(e.data.id); e.data.ok ? w.resolve(e.data.value) : w.reject(new Error(JSON.stringify(e.data.error))); };
     const call = (request) => new Promise((resolve, reject) => { const id = ++next; waiting.set(id, { resolve, reject }); worker.postMessage({ ...request, id }); });
     window.__seasonWorker = { worker, call };`,
    [dbWorkerScript()],
  );
  const step = (request: object) =>
    measured(app, () =>
      app.session.evaluate<Step>(
        `${TICKER}
         const t = performance.now();
         await window.__seasonWorker.call(args[0]);
         const ms = performance.now() - t;
         return { ms, gapMs: window.__seasonTicker.stop(), gaps: window.__seasonTicker.gaps };`,
        [request],
      ),
    );
  const open = await step({ op: 'open' });
  const listing = await step({ op: 'all', sql: LISTING_SQL, params: [], tx: null });
  const updates = [];
  for (let i = 0; i < SAVES; i++) updates.push(await step({ op: 'run', sql: 'UPDATE acquisitions SET note = ? WHERE id = ?', params: [`bench ${i}`, 1], tx: null }));
  await app.session.evaluate('window.__seasonWorker.worker.terminate();');
  return { open, listing, updates };
}

const gapText = (s: { gapMs: number; gaps: string }): string => `main thread held up to ${ms(s.gapMs)}${s.gaps ? `; gaps at+length ${s.gaps}` : ''}`;
const stepText = (s: Step & { thread: ThreadTime }): string => `${ms(s.ms)} (${gapText(s)}; ${threadText(s.thread)})`;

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
    const saves = [];
    for (let i = 0; i < SAVES; i++) saves.push(await oneSave(app, 1 + i));
    const alone = await workerAlone(app);
    const saveMs = median(saves.map((s) => s.saveMs));
    console.log(`${name} season: ${count} acquisitions, image ${(statSync(file).size / 1048576).toFixed(0)} MiB`);
    console.log(`  start -> Archive shows "${count} saved": ${ms(list.listMs)}, drawn ${ms(list.drawnMs)} (from the page's first script the driver runs; ${gapText(list)}; ${threadText(list.thread)})`);
    console.log(`  save (Review, one record) -> stored: median ${ms(saveMs)} of ${SAVES} (${saves.map((s) => ms(s.saveMs)).join(', ')})`);
    for (const s of saves) console.log(`    ${ms(s.saveMs)}: ${gapText(s)} (the longest ending ${ms(s.gapEndMs)} after the press); ${threadText(s.thread)}`);
    console.log(`    the same screen left alone for ${IDLE_MS / 1000} s before each: ${saves.map((s) => `${ms(s.idle.gapMs)} (${threadText(s.idle.thread)})`).join('; ')}`);
    console.log(`  the database worker alone: open ${stepText(alone.open)}`);
    console.log(`    the Archive's listing ${stepText(alone.listing)}`);
    for (const u of alone.updates) console.log(`    one UPDATE -> stored ${stepText(u)}`);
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
