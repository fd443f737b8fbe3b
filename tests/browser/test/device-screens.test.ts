// The Device, Device configuration and Maintenance screens in Chromium against the network instrument peer and
// the firmware server on loopback (the firmware server's address routed to it by the page's request routing).
import assert from 'node:assert/strict';
import { describe, it } from 'node:test';
import type { Page } from 'playwright-core';
import { FirmwareServer, makeFirmwareImage } from '../../../tools/sim/src/index.js';
import { confirmFirmwareUpdate, FW_PROGRESS, RECONNECT_OVERLAY, connectByHost, untilShown, watchTexts } from '../src/app.js';
import { keepScreenshot } from '../src/browser.js';
import { useBrowser } from '../src/fixture.js';
import { routeFirmware } from '../src/firmware-route.js';
import { peerProfile, startNetworkPeer, type NetworkPeer } from '../src/peer.js';

const fx = useBrowser();

const requests = (peer: NetworkPeer) =>
  peer.instrument.record.entries
    .filter((e) => e.kind === 'wsIn' && e.text !== undefined && e.text.startsWith('{'))
    .map((e) => JSON.parse(e.text!) as Record<string, unknown>);

async function onDevice(page: Page, peer: NetworkPeer) {
  await connectByHost(page, peer.host);
  await page.waitForURL('**/device');
  await page.getByTestId('device-name').waitFor();
}


describe('the device screens in Chromium', () => {
  it('Device: who the instrument is; 2 s, MFC 650 and Start reach the instrument; an empty MFC does not', { timeout: 40_000 }, async () => {
    const peer = await startNetworkPeer(peerProfile({}, { firmware: '0.9.0' }));
    try {
      const { page } = await fx.open();
      await onDevice(page, peer);
      assert.equal(await page.getByTestId('device-name').innerText(), 'TARN-0042');
      assert.equal(await page.getByTestId('device-kind').innerText(), 'Flux chamber · Portable · 0.9.0');
      await page.getByLabel('MFC Setpoint (sccm)').fill('');
      await page.getByRole('button', { name: 'Start acquisition' }).click();
      await page.getByText(/must be whole numbers/).waitFor();
      assert.equal(requests(peer).filter((r) => r.c === 30).length, 0);
      await page.getByRole('button', { name: '1 s', exact: true }).click();
      await page.getByRole('option', { name: '2 s', exact: true }).click();
      await page.getByLabel('MFC Setpoint (sccm)').fill('650');
      await page.getByRole('button', { name: 'Start acquisition' }).click();
      await page.waitForURL('**/live');
      assert.deepEqual(requests(peer).filter((r) => r.c === 30), [{ c: 30, v: true, s: 650, i: 2000, f: 64, sz: true, z: 417 }]);
      await keepScreenshot(page, 'device-started');
      assert.deepEqual(peer.instrument.record.protocolErrors(), []);
    } finally {
      await peer.close();
    }
  });

  it('Configure: Cleaning 12, Save & restart; the link drops, the overlay names the instrument, back on the Device screen', { timeout: 60_000 }, async () => {
    const peer = await startNetworkPeer(peerProfile({}, { firmware: '0.9.0', restartDelayMs: 1500 }));
    try {
      const { page } = await fx.open();
      await onDevice(page, peer);
      await page.getByRole('button', { name: 'Configure' }).click();
      await page.waitForURL('**/device-config');
      await page.getByRole('tab', { name: 'Timing' }).click();
      await page.getByLabel('Cleaning (s)').fill('12');
      await watchTexts(page, RECONNECT_OVERLAY);
      await page.getByRole('button', { name: 'Save & restart' }).click();
      await page.getByText('Configuration saved').waitFor();
      // The overlay stays only while the instrument restarts: recorded in the page, so a late look still sees it.
      await untilShown(page, RECONNECT_OVERLAY, /TARN-0042/, 20_000);
      await page.getByTestId('reconnect-overlay').waitFor({ state: 'detached', timeout: 20_000 });
      await page.waitForURL('**/device');
      assert.equal(peer.instrument.committed.v1, 12);
      assert.ok(peer.instrument.record.of('wsClose').length >= 1);
      assert.deepEqual(peer.instrument.record.protocolErrors(), []);
    } finally {
      await peer.close();
    }
  });

  it('Maintenance: the server offers tarn 0.9.1 of 256 KiB; Check, Update, the phases, and the instrument back on 0.9.1', { timeout: 90_000 }, async () => {
    const peer = await startNetworkPeer(peerProfile({}, { firmware: '0.9.0', restartDelayMs: 1500 }));
    const server = new FirmwareServer().offer('tarn', { version: '0.9.1', size: 256 * 1024 });
    const port = await server.start();
    try {
      const { page } = await fx.open();
      await routeFirmware(page, port);
      await onDevice(page, peer);
      await page.getByRole('button', { name: 'Maintenance' }).click();
      await page.waitForURL('**/device-maintenance');
      await page.getByRole('tab', { name: 'Firmware' }).click();
      await page.getByRole('button', { name: 'Check' }).first().click();
      await page.getByRole('button', { name: 'Update to 0.9.1' }).click();
      await watchTexts(page, FW_PROGRESS, 'aria-label');
      await watchTexts(page, RECONNECT_OVERLAY);
      await confirmFirmwareUpdate(page);
      // The dialog's titles are recorded in the page, so a look that comes late still finds each of them.
      const titles = await untilShown(page, FW_PROGRESS, /^Update sent$/, 60_000);
      const seen = new Set(titles.map((t) => t.replace(/\d+%/, 'N%')));
      assert.ok(seen.has('Uploading N%'), `titles seen: ${[...seen].join(', ')}`);
      await keepScreenshot(page, 'firmware-sent');
      const chunks = peer.instrument.record.entries.filter((e) => e.kind === 'wsIn' && e.text?.startsWith('ufc')).map((e) => e.text!);
      assert.equal(chunks.length, 26);
      assert.ok(chunks[0]!.startsWith('ufc001 '));
      assert.equal(Buffer.from(chunks[25]!.slice(7), 'base64').length, 6144);
      const image = makeFirmwareImage('tarn', '0.9.1', 256 * 1024);
      const install = requests(peer).find((r) => r.c === 23)!;
      assert.equal(install.v, 26);
      assert.equal(typeof install.r, 'number');
      assert.deepEqual(peer.instrument.firmware.installs.map((i) => [i.transport, i.version, i.ok, i.bytes]), [['D', '0.9.1', true, image.length]]);
      // The instrument restarts into the new version: the overlay names it, the dialog holds the screen through
      // the reconnect and still reads "Update sent" after it; closed, the screen shows the new version.
      await untilShown(page, RECONNECT_OVERLAY, /TARN-0042/, 20_000);
      await page.getByTestId('reconnect-overlay').waitFor({ state: 'detached', timeout: 30_000 });
      assert.equal(await page.locator(FW_PROGRESS).getAttribute('aria-label'), 'Update sent');
      await page.getByTestId('fw-progress').getByRole('button', { name: 'Close' }).click();
      assert.match(await page.getByTestId('fw-current').first().innerText({ timeout: 20_000 }), /0\.9\.1/);
      assert.deepEqual(peer.instrument.record.protocolErrors(), []);
    } finally {
      await server.close();
      await peer.close();
    }
  });
});
