// The firmware road over Bluetooth LE in Chromium: the page's host bridge is a shim that calls the in-process
// host of tools/sim, with the instrument model behind it; the firmware server on loopback.
import assert from 'node:assert/strict';
import { describe, it } from 'node:test';
import { FakeHost, FirmwareServer, Instrument, SystemClock, namedProfile } from '../../../tools/sim/src/index.js';
import { confirmFirmwareUpdate, FW_PROGRESS, RECONNECT_OVERLAY, untilShown, watchTexts } from '../src/app.js';
import { keepScreenshot } from '../src/browser.js';
import { useBrowser } from '../src/fixture.js';
import { routeFirmware } from '../src/firmware-route.js';
import { installHostShim } from '../src/host-shim.js';
import { until } from '../src/wait.js';

const fx = useBrowser();


describe('firmware over Bluetooth LE in Chromium', () => {
  it('the instrument in 1121 chunks of 234 bytes, then a Soil board 0.6.0 → 0.6.1 over C with its install ack withheld', { timeout: 240_000 }, async () => {
    const clock = new SystemClock();
    const ins = new Instrument(namedProfile('tarn-0.9.0', { restartDelayMs: 1500, boards: [{ type: 4, version: '0.6.0' }] }), clock, {
      linkDropDelayMs: 20,
    });
    ins.boardUpdateDelayMs = 3000;
    const host = new FakeHost([ins], clock);
    const server = new FirmwareServer().offer('tarn', { version: '0.9.1', size: 256 * 1024 }).offer('vexel-soil', { version: '0.6.1', size: 8000 });
    const port = await server.start();
    try {
      const { page } = await fx.open();
      await installHostShim(page, host);
      await routeFirmware(page, port);
      await page.goto('/');
      // The first visit's guided tour would stand over the screens: skipped.
      await page.getByRole('button', { name: 'Skip', exact: true }).click();
      await page.getByRole('tab', { name: 'Bluetooth', exact: true }).click();
      await page.getByRole('button', { name: 'Scan', exact: true }).click();
      await page.getByText('TARN-0042').first().click();
      await page.waitForURL('**/device', { timeout: 30_000 });
      await page.getByRole('button', { name: 'Maintenance' }).click();
      await page.getByRole('tab', { name: 'Firmware' }).click();
      await page.getByTestId('board-4').waitFor({ timeout: 60_000 });

      await page.getByRole('button', { name: 'Check' }).first().click();
      await page.getByRole('button', { name: 'Update to 0.9.1' }).click();
      // The dialog's titles and the reconnect overlay are recorded in the page, so a late look still sees them.
      await watchTexts(page, FW_PROGRESS, 'aria-label');
      await watchTexts(page, RECONNECT_OVERLAY);
      await confirmFirmwareUpdate(page);
      const titles = await untilShown(page, FW_PROGRESS, /^Update sent$/, 90_000);
      assert.ok(titles.some((t) => /^Uploading \d+%$/.test(t)), titles.join(', '));
      await keepScreenshot(page, 'ble-firmware-sent');
      const chunks = ins.record.of('write').filter((w) => w.char === '5381');
      assert.equal(chunks.length, 1121);
      assert.ok(chunks.slice(0, -1).every((w) => w.bytes!.length === 8 + 234));
      assert.deepEqual(ins.firmware.installs.map((i) => [i.transport, i.version, i.ok]), [['A', '0.9.1', true]]);

      // The instrument restarts into 0.9.1; the dialog holds the screen through the reconnect and still reads
      // "Update sent" after it, until the operator closes it.
      await untilShown(page, RECONNECT_OVERLAY, /./, 30_000);
      await page.getByTestId('reconnect-overlay').waitFor({ state: 'detached', timeout: 60_000 });
      assert.equal(await page.locator(FW_PROGRESS).getAttribute('aria-label'), 'Update sent');
      ins.firmware.knobs.withholdInstallAck = true;
      await page.getByTestId('fw-progress').getByRole('button', { name: 'Close' }).click();
      assert.match(await page.getByTestId('fw-current').first().innerText({ timeout: 30_000 }), /0\.9\.1/);
      await page.getByRole('tab', { name: 'Firmware' }).click();
      await page.getByTestId('board-4').waitFor({ timeout: 60_000 });
      await page.getByTestId('board-4').getByRole('button', { name: 'Update to 0.6.1' }).click({ timeout: 30_000 });
      await watchTexts(page, FW_PROGRESS, 'aria-label');
      await confirmFirmwareUpdate(page);
      // While the withheld acknowledgement is awaited, the busy buttons under the dialog keep their spinners,
      // standing still.
      const behind = await until('the dialog to read "Installing…"', async () => {
        const seen = await page.evaluate(() => ({
          title: document.querySelector('[data-testid=fw-progress] [role=dialog]')?.getAttribute('aria-label'),
          spinners: Array.from(document.querySelectorAll('[data-spinner]'))
            .filter((s) => !s.closest('[data-sheet]'))
            .map((s) => `${getComputedStyle(s).animationName} ${getComputedStyle(s).animationPlayState}`),
        }));
        return seen.title === 'Installing…' && seen.spinners;
      }, { timeoutMs: 60_000 });
      assert.ok(behind.length > 0 && behind.every((s) => s === 'sluice-spin paused'), behind.join(', '));
      await untilShown(page, FW_PROGRESS, /^Update sent$/, 120_000);
      assert.deepEqual(ins.firmware.installs.map((i) => [i.transport, i.target, i.version, i.ok]).at(-1), ['C', 'vexel-soil', '0.6.1', true]);
      assert.equal(ins.profile.boards[0]!.version, '0.6.1');
      assert.deepEqual(ins.record.protocolErrors(), []);
    } finally {
      host.close();
      ins.shutdown();
      await server.close();
    }
  });
});
