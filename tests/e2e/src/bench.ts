// Figures of the real application (not a test): the ping round trip page -> host -> page, the time from
// process start to the page's first script, and the time to serve the largest embedded asset.
import { execFileSync } from 'node:child_process';
import { readdirSync, readFileSync, statSync } from 'node:fs';
import { join, relative } from 'node:path';
import { App, Sandbox } from './app.js';

const PING_CALLS = 2000;
const STARTS = 5;
const ASSET_FETCHES = 20;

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

async function startUp(sandbox: Sandbox): Promise<void> {
  const delays: number[] = [];
  for (let i = 0; i < STARTS; i++) {
    const app = await App.start(sandbox);
    try {
      const pid = app.pids()[0];
      if (pid === undefined) throw new Error('the application process was not found');
      const started = processStartEpochMs(pid);
      const firstScript = await app.session.execute<number>(
        "return performance.timeOrigin + performance.getEntriesByName('sluice:first-script')[0].startTime;",
      );
      delays.push(firstScript - started);
    } finally {
      await app.stop();
    }
  }
  console.log(
    `process start -> the page's first script: median ${ms(median(delays))} over ${STARTS} starts ` +
      `(${delays.map((d) => d.toFixed(0)).join(', ')} ms; process start known to 10 ms)`,
  );
}

const sandbox = new Sandbox();
try {
  await startUp(sandbox);
  const app = await App.start(sandbox);
  try {
    await pingRoundTrip(app);
    await serveLargestAsset(app);
  } finally {
    await app.stop();
  }
} finally {
  sandbox.remove();
}
