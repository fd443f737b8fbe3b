// Figures of the real application (not a test): start to a usable Connect screen with its breakdown, the ping
// round trip page -> host -> page, the host's main-thread stalls while the page loads the WebAssembly file, and
// the time to serve the largest embedded asset.
import { execFileSync } from 'node:child_process';
import { existsSync, readdirSync, readFileSync, statSync } from 'node:fs';
import { join, relative } from 'node:path';
import { App, findBinary, Sandbox } from './app.js';
import { descendants, longestStall } from './processes.js';
import { Driver, waitFor } from './webdriver.js';

const PING_CALLS = 2000;
const STARTS = 7;
const ASSET_FETCHES = 20;
const WASM_LOADS = 20;
const WASM_PATH = '/sql-wasm.wasm';

function quantile(sorted: number[], q: number): number {
  return sorted[Math.min(sorted.length - 1, Math.ceil(q * sorted.length) - 1)]!;
}
const median = (values: number[]): number => quantile([...values].sort((a, b) => a - b), 0.5);
const ms = (value: number): string => `${value.toFixed(2)} ms`;

/** Epoch milliseconds at which process `pid` started (from the kernel's clock ticks: 10 ms steps). */
function processStartEpochMs(pid: number): number {
  const ticksPerSecond = Number(execFileSync('getconf', ['CLK_TCK'], { encoding: 'utf8' }).trim());
  const stat = readFileSync(`/proc/${pid}/stat`, 'utf8');
  const fields = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
  const startTicks = Number(fields[19]); // field 22 of the whole line
  const uptimeSeconds = Number(readFileSync('/proc/uptime', 'utf8').split(' ')[0]);
  const now = Date.now();
  return now - (uptimeSeconds - startTicks / ticksPerSecond) * 1000;
}

function largestAsset(dist: string): { path: string; bytes: number } {
  let best = { path: '', bytes: -1 };
  const walk = (dir: string): void => {
    for (const name of readdirSync(dir)) {
      const full = join(dir, name);
      const info = statSync(full);
      if (info.isDirectory()) walk(full);
      else if (info.size > best.bytes) best = { path: '/' + relative(dist, full), bytes: info.size };
    }
  };
  walk(dist);
  return best;
}

// The page's clock moves in 1 ms steps, coarser than one call: each call is timed on its own (for the p99),
// and the calls also run in batches of ten whose per-call time has 0.1 ms steps (for the median).
async function pingRoundTrip(app: App): Promise<void> {
  const BATCH = 10;
  const { single, batched, total } = await app.session.evaluate<{ single: number[]; batched: number[]; total: number }>(
    `const internals = window.__SLUICE_INTERNALS__;
     for (let i = 0; i < 50; i++) await internals.invoke('ping', { msg: 'warm-up' });
     const single = [], batched = [];
     const start = performance.now();
     for (let b = 0; b < args[0] / args[1]; b++) {
       const batchStart = performance.now();
       for (let i = 0; i < args[1]; i++) {
         const t = performance.now();
         await internals.invoke('ping', { msg: 'sluice' });
         single.push(performance.now() - t);
       }
       batched.push((performance.now() - batchStart) / args[1]);
     }
     return { single, batched, total: performance.now() - start };`,
    [PING_CALLS, BATCH],
  );
  const sortedSingle = [...single].sort((a, b) => a - b);
  const sortedBatched = [...batched].sort((a, b) => a - b);
  console.log(`ping round trip page -> host -> page, ${single.length} calls in the real web view:`);
  console.log(`  median ${ms(quantile(sortedBatched, 0.5))} (per call, from ${batched.length} batches of ${BATCH})`);
  console.log(`  p99 ${ms(quantile(sortedSingle, 0.99))} (single calls; the page's clock has 1 ms steps)`);
  console.log(`  mean ${ms(total / single.length)}`);
}

async function serveLargestAsset(app: App): Promise<void> {
  const top = process.env.SLUICE_TOP ?? join(process.cwd(), '../..');
  const asset = largestAsset(join(top, 'ui/dist'));
  const times = await app.session.evaluate<number[]>(
    `const times = [];
     for (let i = 0; i < args[1]; i++) {
       const t = performance.now();
       const response = await fetch(args[0], { cache: 'no-store' });
       await response.arrayBuffer();
       times.push(performance.now() - t);
     }
     return times;`,
    [asset.path, ASSET_FETCHES],
  );
  console.log(
    `largest asset ${asset.path} (${(asset.bytes / 1e6).toFixed(2)} MB): served to the page in ${ms(median(times))} ` +
      `(median of ${ASSET_FETCHES} fetches, decompressed per request)`,
  );
}


// Installed as early as the driver lets a script run: notes when the Connect screen can be used (its Scan button
// is in the page and enabled), or that it already could.
const WATCH_CONNECT = `
  const usable = () => Array.from(document.querySelectorAll('button')).some((b) => b.textContent.trim() === 'Scan' && !b.disabled);
  if (!window.__benchConnect) {
    window.__benchConnect = { at: null, already: usable() };
    if (window.__benchConnect.already) window.__benchConnect.at = performance.now();
    else {
      const observer = new MutationObserver(() => {
        if (usable()) { window.__benchConnect.at = performance.now(); observer.disconnect(); }
      });
      observer.observe(document, { subtree: true, childList: true, attributes: true });
    }
  }
  return true;`;

interface StartTimes {
  webProcess: number;
  firstScript: number;
  firstPaint: number;
  usable: number;
  already: boolean;
}

// One start: the driver starts the program; every time is in milliseconds after the process started.
async function oneStart(sandbox: Sandbox): Promise<StartTimes> {
  const driver = await Driver.start(sandbox.env());
  try {
    const session = await driver.newSession(findBinary(), ['--automation']);
    try {
      await session.execute(WATCH_CONNECT);
      const pid = Number(readFileSync(`/proc/${driver.pid}/task/${driver.pid}/children`, 'utf8').trim().split(/\s+/)[0]);
      const started = processStartEpochMs(pid);
      const page = await waitFor(
        'a usable Connect screen',
        async () => {
          const seen = await session.execute<{ at: number | null; already: boolean; origin: number; first: number; paint: number | null }>(
            `const paint = performance.getEntriesByName('first-contentful-paint')[0];
             return { ...window.__benchConnect, origin: performance.timeOrigin,
                      first: performance.getEntriesByName('sluice:first-script')[0].startTime, paint: paint ? paint.startTime : null };`,
          );
          return seen.at !== null && seen.paint !== null ? seen : undefined;
        },
        30_000,
      );
      const web = descendants(pid).find((p) => p.comm.startsWith('WebKitWebProces'));
      return {
        webProcess: web ? processStartEpochMs(web.pid) - started : NaN,
        firstScript: page.origin + page.first - started,
        firstPaint: page.origin + page.paint! - started,
        usable: page.origin + page.at! - started,
        already: page.already,
      };
    } finally {
      await session.close().catch(() => undefined);
    }
  } finally {
    await driver.stop();
  }
}

async function startUp(sandbox: Sandbox): Promise<void> {
  const starts: StartTimes[] = [];
  for (let i = 0; i < STARTS; i++) starts.push(await oneStart(sandbox));
  const column = (pick: (s: StartTimes) => number): string =>
    `median ${ms(median(starts.map(pick)))} (${starts.map((s) => pick(s).toFixed(0)).join(', ')})`;
  console.log(`start to a usable Connect screen (its Scan button enabled), ${STARTS} starts, ms after the process started:`);
  console.log(`  web process started   ${column((s) => s.webProcess)}`);
  console.log(`  page's first script   ${column((s) => s.firstScript)}`);
  console.log(`  first paint           ${column((s) => s.firstPaint)}`);
  console.log(`  usable Connect screen ${column((s) => s.usable)}  (target <= 1000 ms)`);
  const late = starts.filter((s) => s.already).length;
  console.log(
    `  (process start known to 10 ms${late ? `; ${late} starts were already usable when the watch began: their time is the watch's` : ''})`,
  );
}

async function wasmLoadStalls(app: App): Promise<void> {
  const pid = app.pids()[0];
  if (pid === undefined || !existsSync(`/proc/${pid}/task/${pid}/schedstat`)) {
    console.log('main-thread stalls: the scheduler statistics of the application are not readable here');
    return;
  }
  const idle = await longestStall(pid, new Promise((resolve) => setTimeout(resolve, 1000)));
  const stalls: number[] = [];
  for (let i = 0; i < WASM_LOADS; i++) {
    stalls.push(
      await longestStall(
        pid,
        app.session.evaluate(
          `const module = await WebAssembly.compileStreaming(fetch(args[0], { cache: 'no-store' }));
           return WebAssembly.Module.exports(module).length;`,
          [WASM_PATH],
        ),
      ),
    );
  }
  const sorted = [...stalls].sort((a, b) => a - b);
  console.log(`host main thread, longest stall while the page loads ${WASM_PATH} (${WASM_LOADS} loads):`);
  console.log(`  median ${ms(quantile(sorted, 0.5))}, worst ${ms(sorted[sorted.length - 1]!)} (target < 16 ms; idle for 1 s: ${ms(idle)})`);
}

const sandbox = new Sandbox();
try {
  await startUp(sandbox);
  const app = await App.start(sandbox);
  try {
    await pingRoundTrip(app);
    await wasmLoadStalls(app);
    await serveLargestAsset(app);
  } finally {
    await app.stop();
  }
} finally {
  sandbox.remove();
}
