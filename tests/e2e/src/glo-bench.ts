// Figures of the real application (not a test): NMEA sentences written by the GLO's end of the serial link of
// the BlueZ-compatible service until the page's `glo://line` listener runs, one sentence at a time at 10 per
// second; median and p99 latency (both clocks are the system's wall clock at sub-millisecond resolution).
import { App, Sandbox } from './app.js';
import { BleService } from './ble-service.js';
import { sleep } from './webdriver.js';

const GLO = '00:1A:7D:DA:71:01';
const SENTENCES = 300;
const INTERVAL_MS = 100;

const PROFILE = {
  adapter: { address: '00:AA:00:00:00:01', name: 'sim' },
  devices: [{ address: GLO, name: 'GLO 4A1B', transport: 'bredr', paired: true, uuids: ['1101'] }],
};

function quantile(sorted: number[], q: number): number {
  return sorted.length ? sorted[Math.min(sorted.length - 1, Math.ceil(q * sorted.length) - 1)]! : NaN;
}
const wallNow = (): number => performance.timeOrigin + performance.now();

const sandbox = new Sandbox();
const service = await BleService.start(PROFILE);
try {
  const app = await App.start(sandbox, { DBUS_SYSTEM_BUS_ADDRESS: service.bus });
  try {
    await app.session.evaluate(
      `window.__benchGot = [];
       await window.__SLUICE_INTERNALS__.listen('glo://line', (e) => {
         window.__benchGot.push([Number(e.payload.line.split(',')[1]), performance.timeOrigin + performance.now()]);
       });`,
    );
    const { error } = await app.invoke('glo_connect', { deviceId: GLO });
    if (error !== undefined) throw new Error(`glo_connect: ${JSON.stringify(error)}`);
    const sent = new Map<number, number>();
    for (let i = 0; i < SENTENCES; i++) {
      const line = `$GPGGA,${i},4807.038,N,01131.000,E,1,08,0.9,545.4,M,46.9,M,,*47\r\n`;
      sent.set(i, wallNow());
      await service.control.call('serial_write', { address: GLO, value: Buffer.from(line).toString('hex') });
      await sleep(INTERVAL_MS);
    }
    let got: [number, number][] = [];
    for (let waited = 0; waited < 5000 && got.length < SENTENCES; waited += 200) {
      got = await app.session.execute<[number, number][]>('return window.__benchGot;');
      if (got.length < SENTENCES) await sleep(200);
    }
    const latencies = got.filter(([s]) => sent.has(s)).map(([s, t]) => t - sent.get(s)!).sort((a, b) => a - b);
    console.log(
      `glo://line from a serial write: ${got.length}/${SENTENCES} reached the page; latency median ` +
        `${quantile(latencies, 0.5).toFixed(2)} ms, p99 ${quantile(latencies, 0.99).toFixed(2)} ms`,
    );
    await app.invoke('glo_disconnect');
  } finally {
    await app.stop();
  }
} finally {
  await service.stop();
  sandbox.remove();
}
