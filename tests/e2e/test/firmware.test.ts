// A firmware update of the instrument in the real application over Bluetooth LE, against the BlueZ-compatible
// service carrying the test peers' instrument: from the Maintenance screen, the instrument takes the image,
// acknowledges the install and restarts into the new version; the operator sees the link come back and the
// update as done.
import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';
import { App, Sandbox } from '../src/app.js';
import { BleService } from '../src/ble-service.js';
import { dialogTitle, startFileUpdate } from '../src/firmware.js';
import { Peers } from '../src/peers.js';
import { reportServiceOnFailure, stopRig } from '../src/rig.js';
import { button, steps } from '../src/screen.js';
import { sleep, waitFor } from '../src/webdriver.js';

const INSTRUMENT_NAME = 'TARN-0042';
const IMAGE_BYTES = 64 * 1024;

describe('a firmware update of the instrument in the real application over Bluetooth LE', () => {
  const rig: { app?: App; peers?: Peers; service?: BleService; sandbox: Sandbox } = { sandbox: new Sandbox() };

  before(async () => {
    rig.service = await BleService.start({ adapter: { address: '00:AA:00:00:00:01', name: 'sim' }, settings: {}, devices: [] });
    rig.peers = Peers.start(rig.service.controlPath);
    await rig.peers.attach({ instrument: 'tarn-0.9.0', paired: false });
  });
  after(() => stopRig(rig));
  reportServiceOnFailure(() => rig.service);

  const { press, pathname, textOf } = steps(() => rig.app!);

  it('the instrument restarts into 0.9.1 at the end: after the reconnect the dialog reads "Update sent"', async () => {
    const image = await rig.peers!.firmwareImage('tarn', '0.9.1', IMAGE_BYTES);
    rig.app = await App.start(rig.sandbox, { DBUS_SYSTEM_BUS_ADDRESS: rig.service!.bus });
    const app = rig.app;
    await press(button('Scan'));
    await press(`//button[.//span[normalize-space(.)=${JSON.stringify(INSTRUMENT_NAME)}]]`);
    await pathname('/device');

    await startFileUpdate(app, image, 'tarn-0.9.1.bin');

    // Everything the operator is shown from here until the update reads done with the link back.
    const overlay = () => app.session.execute<string | null>("return document.querySelector('[data-testid=reconnect-overlay]')?.textContent ?? null;");
    const titles: string[] = [];
    let overlaySeen = false;
    const seen = (title: string) => {
      // One entry per percent step is enough to follow the upload.
      if (titles.at(-1) !== title) titles.push(title);
    };
    await waitFor('"Update sent" with the instrument back', async () => {
      const title = await dialogTitle(app);
      const reconnecting = (await overlay()) !== null;
      seen(reconnecting ? `${title ?? 'no dialog'} (reconnecting)` : (title ?? 'no dialog'));
      overlaySeen ||= reconnecting;
      return title === 'Update sent' && overlaySeen && !reconnecting ? true : undefined;
    }, 150_000).catch(async (e: Error) => {
      throw new Error(`${e.message}; shown: ${titles.join(' → ')}; the peer: ${JSON.stringify((await rig.peers!.firmware()).instrument?.installs)}`);
    });
    assert.ok(!titles.some((t) => t.startsWith('Update failed')), `shown: ${titles.join(' → ')}`);
    // The dialog stays until the operator closes it; the instrument is back on its new version.
    await sleep(500);
    assert.equal(await dialogTitle(app), 'Update sent');
    const { instrument } = await rig.peers!.firmware();
    assert.equal(instrument?.fw, '0.9.1');
    assert.deepEqual(instrument?.installs.map((i) => [i.transport, i.version, i.ok]), [['A', '0.9.1', true]]);
    await press(button('Close'));
    await pathname('/device-maintenance');
    assert.match(await textOf('[data-testid=fw-current]'), /0\.9\.1/);
  });
});
