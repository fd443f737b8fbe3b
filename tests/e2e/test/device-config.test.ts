// The Device configuration screen in the real application over Bluetooth LE, against the BlueZ-compatible
// service carrying the test peers' instrument: Configure, Cleaning 12, Save & restart; the instrument commits and
// restarts, the application reconnects and is back on the Device screen.
import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';
import { App, Sandbox } from '../src/app.js';
import { BleService } from '../src/ble-service.js';
import { Peers } from '../src/peers.js';
import { waitFor, type ElementRef } from '../src/webdriver.js';

const INSTRUMENT_NAME = 'TARN-0042';

describe('the device configuration in the real application over Bluetooth LE', () => {
  const sandbox = new Sandbox();
  let service: BleService;
  let peers: Peers;
  let app: App | undefined;

  before(async () => {
    service = await BleService.start({ adapter: { address: '00:AA:00:00:00:01', name: 'sim' }, settings: {}, devices: [] });
    peers = Peers.start(service.controlPath);
    await peers.attach({ instrument: 'tarn-0.9.0', paired: false });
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

  const button = (label: string) => `//button[normalize-space(.)=${JSON.stringify(label)}]`;
  const ready = (xpath: string, timeoutMs = 15_000): Promise<ElementRef> =>
    waitFor(`${xpath} to be enabled`, async () => {
      const [found] = await app!.session.findAllXPath(xpath);
      return found && (await app!.session.enabled(found)) ? found : undefined;
    }, timeoutMs);
  const press = async (xpath: string, timeoutMs?: number) => app!.session.click(await ready(xpath, timeoutMs));
  const pathname = (want: string, timeoutMs = 20_000) =>
    waitFor(`the route ${want}`, async () => ((await app!.session.execute<string>('return location.pathname;')) === want ? true : undefined), timeoutMs);
  const textShown = (text: string, timeoutMs = 20_000) =>
    waitFor(`"${text}" on screen`, async () => ((await app!.session.execute<boolean>('return document.body.innerText.includes(arguments[0]);', [text])) ? true : undefined), timeoutMs);

  it('Cleaning 12, Save & restart: saved, committed, back on the Device screen', async () => {
    app = await App.start(sandbox, { DBUS_SYSTEM_BUS_ADDRESS: service.bus });
    await press(button('Scan'));
    await press(`//button[.//span[normalize-space(.)=${JSON.stringify(INSTRUMENT_NAME)}]]`);
    await pathname('/device');

    await press(button('Configure'));
    await pathname('/device-config');
    await press(`//button[@role='tab' and normalize-space(.)='Timing']`, 20_000);
    const field = await ready(`//input[@aria-label='Cleaning (s)']`);
    await app.session.type(field, '\uE009a\uE000\uE003');
    await app.session.type(field, '12');
    await press(button('Save & restart'));
    await textShown('Configuration saved');
    await pathname('/device');

    await waitFor('the committed cleaning time', async () => ((await peers.config()).v1 === 12 ? true : undefined), 20_000);
    // The instrument restarts: the reconnect overlay names it, and the reconnect brings it back on the Device
    // screen.
    const overlay = () => app!.session.execute<string | null>("return document.querySelector('[data-testid=reconnect-overlay]')?.textContent ?? null;");
    const shown = await waitFor('the reconnect overlay', async () => (await overlay()) ?? undefined, 20_000);
    assert.ok(shown.includes(INSTRUMENT_NAME), shown);
    await waitFor('the overlay to go', async () => ((await overlay()) === null ? true : undefined), 40_000);
    await pathname('/device');
    await waitFor('the instrument back', async () =>
      (await app!.session.execute<string | null>("return document.querySelector('[data-testid=device-name]')?.textContent ?? null;")) === INSTRUMENT_NAME
        ? true
        : undefined,
      40_000,
    );
    assert.deepEqual(await peers.problems(), [], 'the instrument saw no protocol error');
  });
});
