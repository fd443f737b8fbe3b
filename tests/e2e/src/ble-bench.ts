// Figures of the real application (not a test): notifications of one peripheral of the BlueZ-compatible service
// reaching the page's `ble://notify` listener, at rising rates: how many arrive, how many are lost, and the
// latency from the notify request to the service until the page's listener runs (both clocks are the system's
// wall clock at sub-millisecond resolution).
import { App, Sandbox } from './app.js';
import { baseUuid, BleService } from './ble-service.js';
import { sleep } from './webdriver.js';

const DEVICE = 'C4:5B:BE:12:03:7F';
const RATES = [200, 500, 1000, 2000, 4000]; // notifications per second
const SECONDS_PER_RATE = 2;
const TICK_MS = 10;

const PROFILE = {
  adapter: { address: '00:AA:00:00:00:01', name: 'sim' },
  settings: { temporary_timeout_ms: 600_000 },
  devices: [
    {
      address: DEVICE,
      name: 'TARN-0042',
      uuids: ['5300'],
      services: [{ uuid: '5300', characteristics: [{ uuid: '5310', flags: ['read', 'notify'], value: '00000000' }] }],
    },
  ],
};

function quantile(sorted: number[], q: number): number {
  return sorted.length ? sorted[Math.min(sorted.length - 1, Math.ceil(q * sorted.length) - 1)]! : NaN;
}
const wallNow = (): number => performance.timeOrigin + performance.now();

async function expect(outcome: Promise<{ value?: unknown; error?: unknown }>, what: string): Promise<void> {
  const { error } = await outcome;
  if (error !== undefined) throw new Error(`${what}: ${JSON.stringify(error)}`);
}

async function runRate(app: App, service: BleService, rate: number, firstSeq: number): Promise<number> {
  const count = rate * SECONDS_PER_RATE;
  const perTick = Math.max(1, Math.round((rate * TICK_MS) / 1000));
  const sent = new Map<number, number>();
  const calls: Promise<unknown>[] = [];
  await app.session.execute('window.__benchGot = [];');
  const start = wallNow();
  let seq = firstSeq;
  for (let tick = 0; sent.size < count; tick++) {
    const due = start + tick * TICK_MS;
    if (due > wallNow()) await sleep(due - wallNow());
    for (let i = 0; i < perTick && sent.size < count; i++, seq++) {
      sent.set(seq, wallNow());
      calls.push(service.control.call('notify', { address: DEVICE, char: '5310', value: seq.toString(16).padStart(8, '0') }));
    }
  }
  await Promise.all(calls);
  const sendSeconds = (wallNow() - start) / 1000;
  // Let the last ones arrive, then collect what the page got.
  let got: [number, number][] = [];
  for (let waited = 0; waited < 5000; waited += 200) {
    await sleep(200);
    got = await app.session.execute<[number, number][]>('return window.__benchGot;');
    if (got.length >= count) break;
  }
  const latencies = got.filter(([s]) => sent.has(s)).map(([s, t]) => t - sent.get(s)!).sort((a, b) => a - b);
  const unique = new Set(got.map(([s]) => s)).size;
  console.log(
    `  ${String(rate).padStart(5)}/s asked (${(count / sendSeconds).toFixed(0)}/s sent): ${unique}/${count} reached the page, ` +
      `${count - unique} lost; latency median ${quantile(latencies, 0.5).toFixed(2)} ms, p99 ${quantile(latencies, 0.99).toFixed(2)} ms`,
  );
  return seq;
}

const sandbox = new Sandbox();
const service = await BleService.start(PROFILE);
try {
  const app = await App.start(sandbox, { DBUS_SYSTEM_BUS_ADDRESS: service.bus });
  try {
    await expect(app.invoke('ble_scan', { services: [] }), 'ble_scan');
    await sleep(500);
    await expect(app.invoke('ble_stop_scan'), 'ble_stop_scan');
    await expect(app.invoke('ble_connect', { deviceId: DEVICE }), 'ble_connect');
    await expect(app.invoke('ble_discover', { deviceId: DEVICE }), 'ble_discover');
    await app.session.evaluate(
      `window.__benchGot = [];
       await window.__SLUICE_INTERNALS__.listen('ble://notify', (e) => {
         const bytes = atob(e.payload.value);
         let seq = 0;
         for (let i = 0; i < bytes.length; i++) seq = seq * 256 + bytes.charCodeAt(i);
         window.__benchGot.push([seq, performance.timeOrigin + performance.now()]);
       });`,
    );
    await expect(
      app.invoke('ble_subscribe', { deviceId: DEVICE, service: baseUuid('5300'), characteristic: baseUuid('5310') }),
      'ble_subscribe',
    );
    console.log(`ble://notify from one peripheral to the page's listener, ${SECONDS_PER_RATE} s per rate:`);
    let seq = 1;
    for (const rate of RATES) seq = await runRate(app, service, rate, seq);
  } finally {
    await app.stop();
  }
} finally {
  await service.stop();
  sandbox.remove();
}
