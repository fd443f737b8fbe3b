// Figures of the real application over a long day (not a test): what the host and the web process hold while an
// operator saves acquisition after acquisition, and while a fixed-mode instrument cycles for a long time, once
// connected between cycles (the page fed by its poll) and once connected during an acquisition (the stream
// monitors armed, a notification every 250 ms). Every 30 s: resident memory, threads and open descriptors of both
// processes, and the stream samples the instrument sent against the notifications that reached the page.
//   SOAK_ACQUISITIONS  acquisitions of the portable road (200)
//   SOAK_MINUTES       minutes of each fixed-mode run (10)
//   SOAK_FIXED_SCREEN  the screen the fixed-mode runs watch from: "live" (the default) or "device"
//   SOAK_GC            "1": the web process logs its JavaScript collections (JSC_logGC), and each sample also
//                      shows the page's heap: collections full and eden, allocated, size after the latest
import { App, Sandbox } from './app.js';
import { queryArchive } from './archive.js';
import { BleService } from './ble-service.js';
import { Peers } from './peers.js';
import { peerFaults } from './rig.js';
import { GcLog, heapLine, type HeapFigures } from './gc-log.js';
import { figuresLine, INSTRUMENT_NAME, mb, Road, type Reading } from './road.js';
import { button, steps } from './screen.js';
import { sleep, waitFor } from './webdriver.js';

const ACQUISITIONS = Number(process.env.SOAK_ACQUISITIONS ?? 200);
const MINUTES = Number(process.env.SOAK_MINUTES ?? 10);
const FIXED_SCREEN = process.env.SOAK_FIXED_SCREEN === 'device' ? 'device' : 'live';
const GC = process.env.SOAK_GC === '1';
const SAMPLE_MS = 30_000;
const ACQUIRE_MS = 3000;
// A stream group without the supply voltage: the battery monitor keeps the first group's notifications on always.
const STREAM_GROUP = '5202';
// Fixed-mode cycles of 8 s, a sample every 250 ms: no cleaning, 2 s writing data, and either 4 s warm-up and 2 s
// acquiring (a long idle stretch, for a connection between cycles) or 2 s warm-up and 4 s acquiring (for one
// during an acquisition).
const FIXED_PROFILES = {
  between: { cyclePeriodSec: 8, liveIntervalMs: 250, config: { v0: 4, v1: 0, v2: 2 } },
  during: { cyclePeriodSec: 8, liveIntervalMs: 250, config: { v0: 2, v1: 0, v2: 4 } },
};
const CYCLE_MS = 8000;

/** Least-squares slope of `y` over `x`. */
function slope(points: [number, number][]): number {
  const n = points.length;
  if (n < 2) return NaN;
  const mx = points.reduce((a, [x]) => a + x, 0) / n;
  const my = points.reduce((a, [, y]) => a + y, 0) / n;
  let sxy = 0;
  let sxx = 0;
  for (const [x, y] of points) {
    sxy += (x - mx) * (y - my);
    sxx += (x - mx) ** 2;
  }
  return sxx === 0 ? NaN : sxy / sxx;
}

interface Sample extends Reading {
  /** Stream-group samples the instrument sent (notifications, answered reads) and notifications the page got. */
  sent?: { notified: number; read: number };
  received?: number;
  /** The page's heap as its collector logged it (SOAK_GC). */
  heap?: HeapFigures | null;
}

/** A counter of the page's `ble://notify` events by characteristic: a few numbers, nothing kept per event. */
async function countNotifications(app: App): Promise<void> {
  await app.session.evaluate(
    `window.__soakNotified = {};
     await window.__SLUICE_INTERNALS__.listen('ble://notify', (e) => {
       const c = e.payload.characteristic;
       window.__soakNotified[c] = (window.__soakNotified[c] ?? 0) + 1;
     });`,
  );
}

async function notificationsOf(app: App, short: string): Promise<number> {
  const counts = await app.session.execute<Record<string, number>>('return window.__soakNotified;');
  return Object.entries(counts)
    .filter(([uuid]) => uuid.toLowerCase().slice(4, 8) === short)
    .reduce((a, [, n]) => a + n, 0);
}

function printSummary(samples: Sample[], perUnit: string, x: (s: Sample) => number): void {
  const first = samples[0]!;
  const last = samples.at(-1)!;
  console.log(`  start: ${figuresLine(first)}`);
  console.log(`  end:   ${figuresLine(last)}`);
  for (const [name, pick] of [
    ['host', (s: Sample) => s.host],
    ['web process', (s: Sample) => s.web],
  ] as const) {
    const rss = slope(samples.map((s) => [x(s), pick(s).rssMb]));
    const threads = slope(samples.map((s) => [x(s), pick(s).threads]));
    const fds = slope(samples.map((s) => [x(s), pick(s).fds]));
    console.log(
      `  ${name}: ${mb(pick(last).rssMb - pick(first).rssMb)} from start to end; slope ${rss.toFixed(2)} MB, ` +
        `${threads.toFixed(3)} threads, ${fds.toFixed(3)} descriptors ${perUnit}`,
    );
  }
  if (first.heap !== undefined) {
    const a = first.heap;
    const b = last.heap;
    const minutes = x(last) - x(first);
    const allocated = a && b && minutes > 0 ? ((b.allocatedKb - a.allocatedKb) / 1024 / minutes).toFixed(1) : '-';
    const full = a && b ? b.full - a.full : 0;
    const eden = a && b ? b.eden - a.eden : 0;
    console.log(`  page's JS heap from start to end: ${full} full and ${eden} eden collections, ${allocated} MB allocated ${perUnit}`);
    console.log(`    start: ${heapLine(a)}`);
    console.log(`    end:   ${heapLine(b ?? null)}`);
  }
}

/** Reads the processes every 30 s (and on demand) while `work` runs. */
class Sampler {
  readonly samples: Sample[] = [];
  private timer: NodeJS.Timeout | null = null;
  private taking: Promise<void> = Promise.resolve();

  constructor(
    private readonly road: Road,
    private readonly extra: () => Promise<Partial<Sample>> = async () => ({}),
    private readonly label: (s: Sample) => string = () => '',
  ) {}

  take(): Promise<void> {
    this.taking = this.taking.then(async () => {
      if (!this.road.hostAlive()) return;
      const sample: Sample = { ...this.road.read(), ...(await this.extra()) };
      this.samples.push(sample);
      const heap = sample.heap === undefined ? '' : `; ${heapLine(sample.heap)}`;
      console.log(`  ${(sample.atMs / 60_000).toFixed(1).padStart(5)} min ${this.label(sample)}${figuresLine(sample)}${heap}`);
    });
    return this.taking;
  }

  start(): void {
    this.timer = setInterval(() => void this.take(), SAMPLE_MS);
  }

  async stop(): Promise<void> {
    if (this.timer) clearInterval(this.timer);
    await this.taking;
  }
}

async function withRig<T>(
  attach: Parameters<Peers['attach']>[0],
  work: (app: App, peers: Peers, heap: () => Partial<Sample>) => Promise<T>,
): Promise<T> {
  const sandbox = new Sandbox();
  const service = await BleService.start({ adapter: { address: '00:AA:00:00:00:01', name: 'sim' }, settings: {}, devices: [] });
  const peers = Peers.start(service.controlPath);
  try {
    await peers.attach(attach);
    const gc = new GcLog();
    const app = await App.start(sandbox, { DBUS_SYSTEM_BUS_ADDRESS: service.bus, ...(GC ? { JSC_logGC: 'true' } : {}) });
    if (GC) app.driver.onStderr((text) => gc.feed(text));
    const heap = (): Partial<Sample> => (GC ? { heap: gc.main() } : {});
    try {
      return await work(app, peers, heap);
    } finally {
      await app.stop().catch((e) => console.log(`  the application did not stop cleanly: ${String(e)}`));
      const faults = peerFaults(await peers.detach());
      if (faults.length) console.log(`  the instrument saw: ${faults.join('; ')}`);
    }
  } finally {
    await peers.stop();
    await service.stop();
    sandbox.remove();
  }
}

async function portableRoad(): Promise<void> {
  console.log(`portable instrument, ${ACQUISITIONS} acquisitions of ${ACQUIRE_MS / 1000} s saved one after another:`);
  await withRig({ instrument: 'tarn-0.9.0', co2PerSec: 5, paired: false }, async (app, peers, heap) => {
    const road = new Road(app);
    await countNotifications(app);
    await road.connect();
    let saved = 0;
    const sampler = new Sampler(
      road,
      async () => ({ sent: await peers.traffic(STREAM_GROUP), received: await notificationsOf(app, STREAM_GROUP), ...heap() }),
      () => `${String(saved).padStart(4)} saved: `,
    );
    await sampler.take();
    sampler.start();
    const marks: { saved: number; reading: Reading }[] = [];
    try {
      for (let i = 1; i <= ACQUISITIONS; i++) {
        if (!road.hostAlive()) {
          console.log(`  the application ended before acquisition ${i}`);
          break;
        }
        await road.acquireAndSave(i === 1, ACQUIRE_MS, 'Soak', `P-${i}`);
        saved = i;
        marks.push({ saved: i, reading: road.read() });
      }
    } finally {
      await sampler.stop();
    }
    await sampler.take();
    const samples = sampler.samples;
    printSummary(samples, 'a minute', (s) => s.atMs / 60_000);
    const tenth = marks.find((m) => m.saved === 10);
    const last = marks.at(-1);
    if (tenth && last && last.saved > 10) {
      const perAcq = slope(marks.filter((m) => m.saved >= 10).map((m) => [m.saved, m.reading.web.rssMb]));
      console.log(
        `  web process from the 10th to the ${last.saved}th acquisition: ${mb(last.reading.web.rssMb - tenth.reading.web.rssMb)} ` +
          `(${perAcq.toFixed(2)} MB an acquisition); host: ${mb(last.reading.host.rssMb - tenth.reading.host.rssMb)}`,
      );
    }
    const end = samples.at(-1)!;
    console.log(`  stream-group samples: the instrument sent ${end.sent?.notified} notifications, the page got ${end.received}`);
    if (road.hostAlive()) {
      const rows = await queryArchive<{ n: number }>(app, 'SELECT count(*) AS n FROM acquisitions');
      console.log(`  stored: ${rows[0]?.n} acquisitions`);
    }
  });
}

/**
 * A fixed-mode instrument cycling every 8 s, connected `between` cycles (the connection's mode read sees it
 * idle: the page polls) or `during` an acquisition (the stream monitors are armed). The outcome is checked over
 * one cycle and the run set up again when the connection landed on the other side.
 */
async function fixedRun(when: 'between' | 'during'): Promise<void> {
  const title = when === 'between' ? 'connected between cycles (polled)' : 'connected during an acquisition (notified)';
  console.log(`fixed-mode instrument cycling every ${CYCLE_MS / 1000} s, ${title}, ${MINUTES} min on the ${FIXED_SCREEN} screen:`);
  for (let attempt = 1; attempt <= 4; attempt++) {
    const done = await withRig({ instrument: 'tarn-fixed-0.7.0', paired: false, profile: FIXED_PROFILES[when] }, async (app, peers, heap) => {
      const road = new Road(app);
      const s = steps(() => app);
      await countNotifications(app);
      await s.press(button('Scan'));
      const row = `//button[.//span[normalize-space(.)=${JSON.stringify(INSTRUMENT_NAME)}]]`;
      await s.ready(row, 30_000);
      // The press lands as the instrument enters the phase wanted: writing data (idle until the next warm-up
      // ends) or acquiring.
      const phase = when === 'between' ? 'dataWrite' : 'acquiring';
      let previous = (await peers.traffic(STREAM_GROUP)).mode;
      await waitFor(`the instrument to enter ${phase}`, async () => {
        const mode = (await peers.traffic(STREAM_GROUP)).mode;
        const entered = mode === phase && previous !== phase;
        previous = mode;
        return entered ? true : undefined;
      }, 3 * CYCLE_MS);
      await s.press(row);
      await s.pathname('/device');
      const before = await notificationsOf(app, STREAM_GROUP);
      await sleep(CYCLE_MS + 2000);
      const armed = (await notificationsOf(app, STREAM_GROUP)) > before;
      if (armed !== (when === 'during')) {
        console.log(`  attempt ${attempt}: the connection landed ${armed ? 'during' : 'outside'} an acquisition; again`);
        return false;
      }
      if (FIXED_SCREEN === 'live') {
        await s.press(button('View live data'), 3 * CYCLE_MS);
        await s.pathname('/live');
      }
      const sampler = new Sampler(road, async () => ({
        sent: await peers.traffic(STREAM_GROUP),
        received: await notificationsOf(app, STREAM_GROUP),
        ...heap(),
      }));
      await sampler.take();
      sampler.start();
      const until = Date.now() + MINUTES * 60_000;
      while (Date.now() < until && road.hostAlive()) await sleep(1000);
      await sampler.stop();
      await sampler.take();
      const samples = sampler.samples;
      printSummary(samples, 'a minute', (x) => x.atMs / 60_000);
      const first = samples[0]!;
      const last = samples.at(-1)!;
      const sent = (last.sent?.notified ?? 0) - (first.sent?.notified ?? 0);
      const polled = (last.sent?.read ?? 0) - (first.sent?.read ?? 0);
      const got = (last.received ?? 0) - (first.received ?? 0);
      console.log(`  stream-group samples on ${FIXED_SCREEN === 'live' ? 'Live' : 'Device'}: the instrument sent ${sent} notifications and answered ${polled} polls; the page got ${got} notifications`);
      if (!road.hostAlive()) console.log('  the application ended during the run');
      return true;
    });
    if (done) return;
  }
  console.log('  no connection landed where it should in 4 attempts');
}

const which = (process.env.SOAK_RUNS ?? 'portable,between,during').split(',');
if (which.includes('portable')) await portableRoad();
if (which.includes('between')) await fixedRun('between');
if (which.includes('during')) await fixedRun('during');
