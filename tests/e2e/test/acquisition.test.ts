// The operator's road in the real application against the BlueZ-compatible service carrying the test peers'
// Bluetooth instrument: scan, connect, start, acquire, stop, save with a site and sampling point; after the
// application is closed and started again, the review of that record shows them.
import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';
import { App, Sandbox } from '../src/app.js';
import { queryArchive } from '../src/archive.js';
import { BleService } from '../src/ble-service.js';
import { Peers } from '../src/peers.js';
import { countNear, readPng, type Rect } from '../src/png.js';
import { button, steps } from '../src/screen.js';
import { sleep, waitFor } from '../src/webdriver.js';

const INSTRUMENT = 'C4:5B:BE:12:03:7F';
const INSTRUMENT_NAME = 'TARN-0042';
const CO2_PPM_PER_S = 5;
const CO2_STREAM = '53a4';
/** The CO₂ stream's colour on the charts, and its regression line's (drawn over it where the ramp is exact). */
const CO2_COLOR: [number, number, number] = [0x6b, 0xc0, 0xf5];
const REGRESSION_COLOR: [number, number, number] = [0xe0, 0xc0, 0x50];
const SITE = 'Val Ferret';
const POINT = 'P-07';
const ACQUIRE_MS = 5000;

interface StoredRow {
  id: number;
  site: string;
  sampling_point: string;
  device_name: string;
  data: string;
}

describe('connect, acquire, save and review in the real application over Bluetooth LE', () => {
  const sandbox = new Sandbox();
  let service: BleService;
  let peers: Peers;
  let app: App | undefined;
  const env = () => ({ DBUS_SYSTEM_BUS_ADDRESS: service.bus });

  before(async () => {
    service = await BleService.start({ adapter: { address: '00:AA:00:00:00:01', name: 'sim' }, settings: {}, devices: [] });
    peers = Peers.start(service.controlPath);
    // Not paired: the application only learns of it from its scan.
    assert.deepEqual(await peers.attach({ instrument: 'tarn-0.9.0', co2PerSec: CO2_PPM_PER_S, paired: false }), {
      instrument: INSTRUMENT,
    });
  });
  after(async () => {
    try {
      await app?.stop();
    } finally {
      await peers?.stop();
      await service?.stop();
      sandbox.remove();
    }
  });

  const { ready, press, pathname, pill, fill } = steps(() => app!);

  it('scans, connects, acquires, saves; after a restart "/review/<id>" shows the site and sampling point', async () => {
    app = await App.start(sandbox, env());

    // Connect screen: scan, then the instrument's row.
    await press(button('Scan'));
    const row = `//button[.//span[normalize-space(.)=${JSON.stringify(INSTRUMENT_NAME)}]]`;
    await press(row);
    await pathname('/device');

    // The Device screen: Start acquisition goes to the Live screen once the instrument has started.
    await press(button('Start acquisition'), 30_000);
    await pathname('/live');
    await pill('Acquiring');
    await sleep(ACQUIRE_MS);
    await press(button('Stop'));
    await pill('Paused');

    // The Live chart drew the acquisition: its CO₂ line shows in the window, whichever way the web view paints
    // on this machine. The window's screenshot is cropped to the chart's box.
    const box = await app.session.execute<Rect>(
      "const r = document.querySelector('[data-chart]').getBoundingClientRect(); const k = window.devicePixelRatio; return { x: r.x * k, y: r.y * k, width: r.width * k, height: r.height * k };",
    );
    await waitFor('the CO₂ line on the Live chart', async () => {
      const picture = readPng(Buffer.from(await app!.session.screenshot(), 'base64'));
      const line = countNear(picture, box, CO2_COLOR) + countNear(picture, box, REGRESSION_COLOR);
      return line > 300 ? line : undefined;
    }, 15_000);

    // Save with a site and a sampling point.
    await press(button('Save'));
    const dialog = "//*[@aria-label='Save acquisition']";
    await ready(`${dialog}//input[@aria-label='Site']`);
    await fill('Site', SITE);
    await fill('Sampling point', POINT);
    await press(button('Save', dialog));
    const done = await waitFor('the saved view', async () =>
      (await app!.session.execute<string | null>("return document.querySelector('[data-testid=save-done]')?.textContent ?? null;")) ?? undefined,
    );
    assert.ok(done.includes(`${SITE} · ${POINT}`), done);

    const rows = await queryArchive<StoredRow>(app, 'SELECT id, site, sampling_point, device_name, data FROM acquisitions ORDER BY id');
    assert.equal(rows.length, 1, 'one record stored');
    const [saved] = rows;
    assert.deepEqual([saved!.site, saved!.sampling_point, saved!.device_name], [SITE, POINT, INSTRUMENT_NAME]);
    // It holds the acquisition: CO₂ rising with the peer's ramp.
    const co2 = (JSON.parse(saved!.data) as Record<string, { t: number; v: number }[]>)[CO2_STREAM] ?? [];
    assert.ok(co2.length >= 3, `CO₂ samples: ${JSON.stringify(co2)}`);
    const first = co2[0]!;
    const last = co2[co2.length - 1]!;
    const slope = (last.v - first.v) / (last.t - first.t);
    assert.ok(Math.abs(slope - CO2_PPM_PER_S) < 0.25, `CO₂ rises ${slope} ppm/s over ${JSON.stringify(co2)}`);

    assert.deepEqual(await peers.problems(), [], 'the instrument saw no protocol error');

    // Closed and started again on the same data: the review of that id shows what was saved.
    await app.stop();
    app = undefined;
    app = await App.start(sandbox, env());
    await app.session.navigate(`sluice://localhost/review/${saved!.id}`);
    await app.pageReady();
    const title = await waitFor('the review title', async () =>
      (await app!.session.execute<string | null>("return document.querySelector('[data-testid=review-title]')?.textContent ?? null;")) ?? undefined,
      20_000,
    );
    assert.equal(title.trim(), `${SITE} · ${POINT}`);
  });
});
