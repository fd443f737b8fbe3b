// Figures of the real application (not a test): a 256 KiB firmware update from the Maintenance screen through
// the host and the BlueZ-compatible service, to the test peers' instrument (transport A) and to an accumulation
// chamber (transport B): the time from the start request to the install's acknowledgement at the page, the time
// a chunk, and where a chunk's time goes, hop by hop (median, mean and 95th percentile over the chunks):
//   page → service  from the page receiving the previous acknowledgement to the service taking the chunk's write
//                   (the page's next step, the bridge, the host's command, its D-Bus call and the bus);
//   service → peer  to the peer's model having the chunk (the service's control socket);
//   peer → service  to the service having the model's acknowledgement;
//   service → page  to the page's listener having it (the notification socket, the host, the web view).
// Each case runs 3 times on a fresh application, service and peers; the figures are the runs' medians. Clocks:
// the page's, the peers' and this process's are the system's wall clock, the page's and the peers' in whole
// milliseconds (a hop that starts or ends at one of them reads up to a millisecond off); the service stamps with
// the monotonic clock to the microsecond, which this process maps onto the wall clock. The bus has no hop of its
// own: a bus monitor stamps a message when it gets round to reading it, which under load is after the service
// has taken it.
import { App, Sandbox } from './app.js';
import { BleService, type RecordEntry } from './ble-service.js';
import { startFileUpdate } from './firmware.js';
import { Peers } from './peers.js';
import { button, steps } from './screen.js';

// A quicker look: FIRMWARE_BENCH_KIB and FIRMWARE_BENCH_RUNS replace the image size and the number of runs.
const IMAGE_BYTES = Number(process.env.FIRMWARE_BENCH_KIB ?? 256) * 1024;
const RUNS = Number(process.env.FIRMWARE_BENCH_RUNS ?? 3);
const UPDATE_LIMIT_MS = 400_000;
// FIRMWARE_BENCH_CASE, when set, runs only the cases whose name holds it (for example "transport A").
const CASE_FILTER = process.env.FIRMWARE_BENCH_CASE ?? '';

interface Case {
  name: string;
  attach: { instrument: string; chamber?: string };
  target: 'instrument' | 'chamber';
  firmware: { name: string; version: string };
  /** Whether a write or notification of `char` whose first byte is `first` is a start, chunk or install step. */
  step: (char: string, first: number) => boolean;
}

const A_CHARS = new Set(['5380', '5381', '5382']);
/** Transport B's start, chunk and install actions (17, 18, 19) on the management characteristic. */
const B_ACTIONS = new Set([17, 18, 19]);

const CASES: Case[] = [
  {
    name: 'instrument, transport A',
    attach: { instrument: 'tarn-0.9.0' },
    target: 'instrument',
    firmware: { name: 'tarn', version: '0.9.1' },
    step: (char) => A_CHARS.has(char),
  },
  {
    name: 'accumulation chamber 1.2.0, transport B',
    attach: { instrument: 'tarn-0.9.0', chamber: 'chamber-1.2.0' },
    target: 'chamber',
    firmware: { name: 'chamber', version: '1.2.1' },
    step: (char, first) => char === '5431' && B_ACTIONS.has(first),
  },
];

const HOPS = ['page → service', 'service → peer', 'peer → service', 'service → page'] as const;

interface HopFigures {
  median: number;
  mean: number;
  p95: number;
}

interface RunFigures {
  totalMs: number;
  chunks: number;
  perChunkMs: number;
  hops: Record<(typeof HOPS)[number], HopFigures>;
}

const wallNow = (): number => performance.timeOrigin + performance.now();
/** Wall-clock ms minus monotonic ms, now, to the microsecond. */
const monotonicToWall = (): number => wallNow() - Number(process.hrtime.bigint()) / 1e6;

function median(values: number[]): number {
  const s = values.filter((v) => Number.isFinite(v)).sort((a, b) => a - b);
  if (!s.length) return NaN;
  const mid = Math.floor(s.length / 2);
  return s.length % 2 ? s[mid]! : (s[mid - 1]! + s[mid]!) / 2;
}

function hopFigures(values: number[]): HopFigures {
  const s = values.filter((v) => Number.isFinite(v)).sort((a, b) => a - b);
  return {
    median: median(s),
    mean: s.reduce((a, b) => a + b, 0) / s.length,
    p95: s[Math.min(s.length - 1, Math.ceil(0.95 * s.length) - 1)] ?? NaN,
  };
}

/** The 16-bit id of a characteristic given as such or as a UUID of the Bluetooth base. */
const short = (uuid: string): string => (uuid.length === 4 ? uuid : uuid.slice(4, 8)).toLowerCase();

async function connectInstrument(app: App): Promise<void> {
  const { press, pathname } = steps(() => app);
  await press(button('Scan'));
  await press(`//button[.//span[normalize-space(.)='TARN-0042']]`, 30_000);
  await pathname('/device', 40_000);
}

async function connectChamber(app: App): Promise<void> {
  const { press, textShown } = steps(() => app);
  // The chamber card is open while no chamber is connected; the scan connects the first chamber it finds, whose
  // row is gone from the card by the time it could be pressed.
  await press(button('Scan for chambers'));
  await textShown('Connected · Corvane Chamber', 30_000);
}

/**
 * The dialog's outcome, waited for in the page. Polled through the driver, every look would be a driver command
 * in the middle of the upload, and the web view answers each command on the window's thread after a round trip
 * to the display server, which first finishes drawing whatever frame it has: the chunks would wait behind it.
 */
async function outcomeShown(app: App): Promise<string> {
  const deadline = Date.now() + UPDATE_LIMIT_MS;
  while (Date.now() < deadline) {
    const title = await app.session.evaluate<string | null>(
      `const outcomes = ['Update sent', 'Update failed'];
       const read = () => document.querySelector('[data-testid=fw-progress] [role=dialog]')?.getAttribute('aria-label') ?? null;
       return await new Promise((resolve) => {
         const settle = (value) => {
           observer.disconnect();
           clearTimeout(timer);
           resolve(value);
         };
         const observer = new MutationObserver(() => outcomes.includes(read()) && settle(read()));
         const timer = setTimeout(() => settle(null), 20000);
         observer.observe(document.body, { subtree: true, childList: true, attributes: true, attributeFilter: ['aria-label'] });
         if (outcomes.includes(read())) settle(read());
       });`,
    );
    if (title !== null) return title;
  }
  throw new Error(`the firmware dialog showed no outcome within ${UPDATE_LIMIT_MS} ms`);
}

async function oneRun(c: Case): Promise<RunFigures> {
  const sandbox = new Sandbox();
  const service = await BleService.start({ adapter: { address: '00:AA:00:00:00:01', name: 'sim' }, settings: {}, devices: [] });
  const peers = Peers.start(service.controlPath);
  let app: App | undefined;
  try {
    await peers.attach({ ...c.attach, paired: false });
    const image = await peers.firmwareImage(c.firmware.name, c.firmware.version, IMAGE_BYTES);
    app = await App.start(sandbox, { DBUS_SYSTEM_BUS_ADDRESS: service.bus });
    await connectInstrument(app);
    if (c.target === 'chamber') await connectChamber(app);
    await app.session.evaluate(
      `window.__fwNotes = [];
       await window.__SLUICE_INTERNALS__.listen('ble://notify', (e) => {
         window.__fwNotes.push([e.payload.characteristic, atob(e.payload.value).charCodeAt(0), performance.timeOrigin + performance.now()]);
       });`,
    );
    const since = (await service.control.records()).at(-1)?.seq ?? 0;
    const offset = monotonicToWall();
    await startFileUpdate(app, image, `${c.firmware.name}-${c.firmware.version}.bin`, c.target === 'chamber' ? 1 : 0);
    const outcome = await outcomeShown(app);
    if (outcome !== 'Update sent') throw new Error(`the update ended "${outcome}"`);
    const notes = (await app.session.execute<[string, number, number][]>('return window.__fwNotes;'))
      .filter(([u, first]) => c.step(short(u), first))
      .map(([, , t]) => t);
    const records: RecordEntry[] = await service.control.records(since);
    const model = (await peers.firmware())[c.target]!;
    return figures(c, notes, records, offset, model.traffic);
  } finally {
    try {
      await app?.stop();
    } finally {
      await peers.stop();
      await service.stop();
      sandbox.remove();
    }
  }
}

function figures(
  c: Case,
  pageAcks: number[],
  records: RecordEntry[],
  offset: number,
  model: { t: number; kind: string; char: string; first: number }[],
): RunFigures {
  const svcWrites = records.filter((r) => r.op === 'write');
  const wall = (r: RecordEntry) => r.t_ms + offset;
  const fw = (r: RecordEntry) => c.step(short(String(r.char)), parseInt(String(r.value ?? '').slice(0, 2), 16));
  const writes = svcWrites.filter(fw);
  const acks = records.filter((r) => r.op === 'notification' && fw(r) && r.delivered);
  const modelWrites = model.filter((e) => e.kind === 'write' && c.step(e.char, e.first)).map((e) => e.t);
  const n = Math.min(writes.length, acks.length, pageAcks.length, modelWrites.length);
  if (n < 3) throw new Error(`too few firmware steps seen (${writes.length} writes, ${acks.length} acknowledgements, ${pageAcks.length} at the page)`);
  const per: Record<(typeof HOPS)[number], number[]> = Object.fromEntries(HOPS.map((h) => [h, []])) as never;
  // Steps 1 … n−2 are the chunks (0 is the start, n−1 the install).
  for (let k = 1; k < n - 1; k++) {
    per['page → service'].push(wall(writes[k]!) - pageAcks[k - 1]!);
    per['service → peer'].push(modelWrites[k]! - wall(writes[k]!));
    per['peer → service'].push(wall(acks[k]!) - modelWrites[k]!);
    per['service → page'].push(pageAcks[k]! - wall(acks[k]!));
  }
  const chunks = n - 2;
  return {
    totalMs: pageAcks[n - 1]! - wall(writes[0]!),
    chunks,
    perChunkMs: (pageAcks[n - 2]! - pageAcks[0]!) / chunks,
    hops: Object.fromEntries(HOPS.map((h) => [h, hopFigures(per[h])])) as RunFigures['hops'],
  };
}

console.log(`firmware update of ${IMAGE_BYTES / 1024} KiB from the Maintenance screen through the host and the BlueZ-compatible service, median of ${RUNS} runs`);
for (const c of CASES.filter((k) => k.name.includes(CASE_FILTER))) {
  const runs: RunFigures[] = [];
  for (let i = 0; i < RUNS; i++) {
    const started = wallNow();
    runs.push(await oneRun(c));
    console.log(`  ${c.name}, run ${i + 1}: ${(runs.at(-1)!.totalMs / 1000).toFixed(2)} s (${((wallNow() - started) / 1000).toFixed(0)} s with start-up)`);
  }
  const m = (f: (r: RunFigures) => number) => median(runs.map(f));
  console.log(`${c.name}: ${(m((r) => r.totalMs) / 1000).toFixed(2)} s, ${m((r) => r.chunks)} chunks, ${m((r) => r.perChunkMs).toFixed(2)} ms a chunk`);
  for (const h of HOPS) {
    const f = (k: keyof HopFigures) => m((r) => r.hops[h][k]).toFixed(2);
    console.log(`  ${h.padEnd(15)} a chunk: median ${f('median')} ms, mean ${f('mean')} ms, p95 ${f('p95')} ms`);
  }
}
