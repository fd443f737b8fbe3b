// Figures of the real application (not a test): a 5 000-point track downloaded by `etrex_download_tracks` from
// the handheld test peer on the BlueZ-compatible service, as the interface asks for it (idle 20000 ms, at most
// 120000 ms), several times over: the whole command's seconds and points per second, and the same for the
// session's transfer alone (from its "start sync" log line to its last), which leaves out the connection and the
// fixed settle waits before the sync.
import { App, Sandbox } from './app.js';
import { BleService } from './ble-service.js';
import { PageCalls, logLine, type TrackDownloadResult } from './etrex.js';
import { Peers } from './peers.js';

const HANDHELD = 'C4:5B:BE:12:03:80';
const POINTS = 5000;
const RUNS = 5;

const median = (values: number[]): number => {
  const sorted = [...values].sort((a, b) => a - b);
  const mid = sorted.length >> 1;
  return sorted.length % 2 ? sorted[mid]! : (sorted[mid - 1]! + sorted[mid]!) / 2;
};
const logMs = (line: string | undefined): number => Number(/^\+(\d+)ms /.exec(line ?? '')?.[1] ?? NaN);

const sandbox = new Sandbox();
const service = await BleService.start({ adapter: { address: '00:AA:00:00:00:01', name: 'sim' }, settings: {}, devices: [] });
const peers = Peers.start(service.controlPath);
try {
  await peers.handheld({ address: HANDHELD, name: 'eTrex SE', points: POINTS });
  const app = await App.start(sandbox, { DBUS_SYSTEM_BUS_ADDRESS: service.bus });
  try {
    const calls = await PageCalls.install(app);
    await calls.pairByPasskey(service, HANDHELD);
    const whole: number[] = [];
    const transfer: number[] = [];
    for (let run = 0; run < RUNS; run++) {
      const started = performance.now();
      const { value, error } = await app.invoke('etrex_download_tracks', { deviceId: HANDHELD, syncType: 1, idleMs: 20_000, maxMs: 120_000 });
      const seconds = (performance.now() - started) / 1000;
      const result = value as TrackDownloadResult | undefined;
      if (error !== undefined || !result) throw new Error(`etrex_download_tracks: ${JSON.stringify(error)}`);
      const got = (JSON.parse(result.pointsJson) as unknown[]).length;
      if (!result.finished || got !== POINTS) throw new Error(`run ${run}: finished=${result.finished}, ${got} of ${POINTS} points`);
      // The service's records of every notification would only grow: each run starts from none.
      await service.control.call('clear_records');
      whole.push(seconds);
      const syncAt = logMs(result.log.find((l) => logLine('start sync \\(download\\)').test(l)));
      transfer.push((logMs(result.log.at(-1)) - syncAt) / 1000);
    }
    const line = (what: string, seconds: number[]) =>
      `${what}: median ${median(seconds).toFixed(2)} s, ${(POINTS / median(seconds)).toFixed(0)} points/s ` +
      `(runs: ${seconds.map((s) => s.toFixed(2)).join(', ')} s)`;
    console.log(`eTrex download of ${POINTS} track points through the service, ${RUNS} runs`);
    console.log(line('  whole command', whole));
    console.log(line('  transfer from "start sync" to "done"', transfer));
    const { errors } = await peers.handheldState();
    if (errors.length) throw new Error(`the handheld saw protocol errors: ${errors.join('; ')}`);
  } finally {
    await app.stop();
  }
} finally {
  await peers.stop();
  await service.stop();
  sandbox.remove();
}
