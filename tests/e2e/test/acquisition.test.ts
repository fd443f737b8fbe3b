// The operator's road in the real application against the BlueZ-compatible service carrying the test peers'
// Bluetooth instrument: scan, connect, start, acquire, stop, save with a site and sampling point; after the
// application is closed and started again, the review of that record shows them.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, describe, it } from 'node:test';
import { App, Sandbox } from '../src/app.js';
import { BleService } from '../src/ble-service.js';
import { Peers } from '../src/peers.js';
import { sleep, waitFor, type ElementRef } from '../src/webdriver.js';

const INSTRUMENT = 'C4:5B:BE:12:03:7F';
const INSTRUMENT_NAME = 'TARN-0042';
const CO2_PPM_PER_S = 5;
const CO2_STREAM = '53a4';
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

/** The page's saved archive: the SQLite image in IndexedDB, read by the page, queried here. */
async function storedAcquisitions(app: App): Promise<StoredRow[]> {
  const image = await app.session.evaluate<string | null>(
    `const db = await new Promise((resolve, reject) => {
       const open = indexedDB.open('sluice-sqljs', 1);
       open.onupgradeneeded = () => open.result.createObjectStore('db');
       open.onerror = () => reject(String(open.error));
       open.onsuccess = () => resolve(open.result);
     });
     const value = await new Promise((resolve, reject) => {
       const get = db.transaction('db').objectStore('db').get('data');
       get.onsuccess = () => resolve(get.result ?? null);
       get.onerror = () => reject(String(get.error));
     });
     db.close();
     if (value === null) return null;
     // The image is stored as a Blob (earlier versions: as a byte array).
     const bytes = value instanceof Blob ? new Uint8Array(await value.arrayBuffer()) : value instanceof Uint8Array ? value : new Uint8Array(value.buffer ?? value);
     let text = '';
     for (let i = 0; i < bytes.length; i += 0x8000) text += String.fromCharCode(...bytes.subarray(i, i + 0x8000));
     return btoa(text);`,
  );
  if (image === null) return [];
  const dir = mkdtempSync(join(tmpdir(), 'sluice-e2e-db-'));
  try {
    const file = join(dir, 'archive.sqlite');
    writeFileSync(file, Buffer.from(image, 'base64'));
    const query =
      'import json, sqlite3, sys\n' +
      'c = sqlite3.connect(sys.argv[1]); c.row_factory = sqlite3.Row\n' +
      'print(json.dumps([dict(r) for r in c.execute("SELECT id, site, sampling_point, device_name, data FROM acquisitions ORDER BY id")]))';
    return JSON.parse(execFileSync('/usr/bin/python3', ['-c', query, file], { encoding: 'utf8' })) as StoredRow[];
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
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

  const button = (label: string, within = '') => `${within}//button[normalize-space(.)=${JSON.stringify(label)}]`;
  /** The one element `xpath` names once it is there and enabled. */
  const ready = (xpath: string, timeoutMs = 15_000): Promise<ElementRef> =>
    waitFor(`${xpath} to be enabled`, async () => {
      const [found] = await app!.session.findAllXPath(xpath);
      return found && (await app!.session.enabled(found)) ? found : undefined;
    }, timeoutMs);
  const press = async (xpath: string, timeoutMs?: number) => app!.session.click(await ready(xpath, timeoutMs));
  const pathname = (want: string) =>
    waitFor(`the route ${want}`, async () => ((await app!.session.execute<string>('return location.pathname;')) === want ? true : undefined), 20_000);
  const pill = (want: string) =>
    waitFor(`the mode pill "${want}"`, async () => {
      const text = await app!.session.execute<string | null>("return document.querySelector('[data-testid=mode-pill]')?.textContent ?? null;");
      return text?.trim() === want ? true : undefined;
    }, 20_000);
  /** Replaces the text of the field labelled `label`. */
  const fill = async (label: string, text: string) => {
    const [field] = await app!.session.findAllXPath(`//input[@aria-label=${JSON.stringify(label)}]`);
    assert.ok(field, `a field "${label}"`);
    await app!.session.type(field, '\uE009a\uE000\uE003'); // Control+A, release, Backspace
    await app!.session.type(field, text);
    const value = await app!.session.execute<string>('return arguments[0].value;', [field]);
    assert.equal(value, text, `the field "${label}"`);
  };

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

    const rows = await storedAcquisitions(app);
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
