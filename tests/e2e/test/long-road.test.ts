// A field day in the real application without a restart: a portable instrument on the BlueZ-compatible service,
// forty short acquisitions started, stopped and saved one after another. The application must still be running
// at the end with all forty stored; the resident memory of the host and of the web process is printed at the
// start and at the end.
import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';
import { App, Sandbox } from '../src/app.js';
import { queryArchive } from '../src/archive.js';
import { BleService } from '../src/ble-service.js';
import { Peers } from '../src/peers.js';
import { reportServiceOnFailure, stopRig } from '../src/rig.js';
import { figuresLine, Road } from '../src/road.js';

const ACQUISITIONS = 40;
const ACQUIRE_MS = 3000;
const CO2_STREAM = '53a4';
// Each acquisition takes a few seconds besides its 3 s of acquiring: the pill changes, the dialog, the save.
const ROAD_TIMEOUT_MS = 15 * 60_000;

describe('a day of acquisitions in the real application without a restart', () => {
  const rig: { app?: App; peers?: Peers; service?: BleService; sandbox: Sandbox } = { sandbox: new Sandbox() };

  before(async () => {
    rig.service = await BleService.start({ adapter: { address: '00:AA:00:00:00:01', name: 'sim' }, settings: {}, devices: [] });
    rig.peers = Peers.start(rig.service.controlPath);
    await rig.peers.attach({ instrument: 'tarn-0.9.0', co2PerSec: 5, paired: false });
  });
  after(() => stopRig(rig));
  reportServiceOnFailure(() => rig.service);

  it(`${ACQUISITIONS} acquisitions saved one after another; the host still runs and all are stored`, { timeout: ROAD_TIMEOUT_MS }, async () => {
    const app = (rig.app = await App.start(rig.sandbox, { DBUS_SYSTEM_BUS_ADDRESS: rig.service!.bus }));
    const road = new Road(app);
    await road.connect();
    const start = road.read();
    console.log(`at the start: ${figuresLine(start)}`);

    for (let i = 1; i <= ACQUISITIONS; i++) {
      assert.ok(road.hostAlive(), `the application ended before acquisition ${i}`);
      try {
        await road.acquireAndSave(i === 1, ACQUIRE_MS, 'Long road', `P-${String(i).padStart(3, '0')}`);
      } catch (e) {
        // The driver's session ends with the web process: say which of the two processes went, if one did.
        throw new Error(`acquisition ${i}: ${road.whatEnded() ?? 'both processes still run'}: ${String(e)}`, { cause: e });
      }
    }

    const end = road.read();
    console.log(`after ${ACQUISITIONS} acquisitions: ${figuresLine(end)}`);
    console.log(
      `growth: host ${(end.host.rssMb - start.host.rssMb).toFixed(1)} MB, web process ${(end.web.rssMb - start.web.rssMb).toFixed(1)} MB`,
    );
    assert.ok(road.hostAlive(), 'the application is still running');

    const rows = await queryArchive<{ sampling_point: string; data: string }>(
      app,
      'SELECT sampling_point, data FROM acquisitions ORDER BY id',
    );
    assert.deepEqual(
      rows.map((r) => r.sampling_point),
      Array.from({ length: ACQUISITIONS }, (_, k) => `P-${String(k + 1).padStart(3, '0')}`),
      'every acquisition stored once, in order',
    );
    // Each holds its own run: CO₂ samples from its 3 s of acquiring.
    for (const [k, row] of rows.entries()) {
      const co2 = (JSON.parse(row.data) as Record<string, unknown[]>)[CO2_STREAM] ?? [];
      assert.ok(co2.length >= 2, `acquisition ${k + 1} holds ${co2.length} CO₂ samples`);
    }
  });
});
