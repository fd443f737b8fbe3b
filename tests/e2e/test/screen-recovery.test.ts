// What the operator sees when the machine under the page fails, in the real application: a scan without the
// Bluetooth service shows the host's error text; the web process dying during an acquisition reloads the page,
// the window says so, and what the page had stored comes back as after a restart.
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { existsSync, mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, describe, it } from 'node:test';
import { App, Sandbox } from '../src/app.js';
import { BleService } from '../src/ble-service.js';
import { Peers } from '../src/peers.js';
import { descendants, gone } from '../src/processes.js';
import { sleep, waitFor, type ElementRef } from '../src/webdriver.js';

const ADAPTER = { address: '00:AA:00:00:00:01', name: 'sim' };
const INSTRUMENT_NAME = 'TARN-0042';

/** Steps on the page of `app`, by what the operator reads on it. */
function steps(app: () => App) {
  const button = (label: string, within = '') => `${within}//button[normalize-space(.)=${JSON.stringify(label)}]`;
  const ready = (xpath: string, timeoutMs = 15_000): Promise<ElementRef> =>
    waitFor(`${xpath} to be enabled`, async () => {
      const [found] = await app().session.findAllXPath(xpath);
      return found && (await app().session.enabled(found)) ? found : undefined;
    }, timeoutMs);
  const text = (css: string) =>
    app().session.execute<string | null>('return document.querySelector(arguments[0])?.textContent ?? null;', [css]);
  return {
    button,
    press: async (xpath: string, timeoutMs?: number) => app().session.click(await ready(xpath, timeoutMs)),
    pathname: (want: string) =>
      waitFor(`the route ${want}`, async () => ((await app().session.execute<string>('return location.pathname;')) === want ? true : undefined), 20_000),
    textOf: (css: string, timeoutMs = 15_000) =>
      waitFor(`text in ${css}`, async () => (await text(css))?.trim() || undefined, timeoutMs),
  };
}

/**
 * A private system bus on which the BlueZ-compatible service is not running (as on a machine whose Bluetooth
 * service is stopped: the bus stays, the service is gone). Stopping the test service itself would take its
 * bus along, which no machine does.
 */
async function busWithoutBluetooth(): Promise<{ address: string; stop: () => Promise<void> }> {
  const dir = mkdtempSync(join(tmpdir(), 'sluice-e2e-bus-'));
  const socket = join(dir, 'bus');
  const config = join(process.env.SLUICE_TOP ?? join(process.cwd(), '../..'), 'tools/sim/bluez/bus.conf');
  const daemon = spawn('dbus-daemon', [`--config-file=${config}`, `--address=unix:path=${socket}`, '--nofork', '--nopidfile'], {
    stdio: 'ignore',
  });
  const exited = new Promise<void>((resolve) => daemon.once('exit', () => resolve()));
  await waitFor('the private bus', async () => (existsSync(socket) ? true : undefined));
  return {
    address: `unix:path=${socket}`,
    stop: async () => {
      if (daemon.exitCode === null && daemon.signalCode === null) daemon.kill('SIGTERM');
      await Promise.race([exited, sleep(5000)]);
      rmSync(dir, { recursive: true, force: true });
    },
  };
}

describe('a scan with the Bluetooth service stopped', () => {
  const sandbox = new Sandbox();
  let bus: Awaited<ReturnType<typeof busWithoutBluetooth>> | undefined;
  let app: App | undefined;
  const page = steps(() => app!);

  before(async () => {
    bus = await busWithoutBluetooth();
    app = await App.start(sandbox, { DBUS_SYSTEM_BUS_ADDRESS: bus.address });
  });
  after(async () => {
    try {
      await app?.stop();
    } finally {
      await bus?.stop();
      sandbox.remove();
    }
  });

  it("shows the host's error text in the error snackbar and ends the scan", async () => {
    await page.press(page.button('Scan'));
    const shown = await page.textOf('[data-testid=snackbar]');
    // The same text the host answers to the scan command itself.
    const direct = await app!.invoke('ble_scan', { services: [] });
    assert.equal(typeof direct.error, 'string');
    assert.ok((direct.error as string).length > 0);
    assert.equal(shown, direct.error);
    assert.equal(
      await app!.session.execute<string | null>("return document.querySelector('[data-testid=snackbar]')?.dataset.kind ?? null;"),
      'err',
    );
    // The scan is over: the Scan button is back.
    await page.press(page.button('Scan'));
  });
});

/** Labels of the dialog's controls under whose centre something else is drawn (none is what we want). */
const COVERED_CONTROLS = `
  const dialog = document.querySelector(arguments[0]);
  if (!dialog) return null;
  const covered = [];
  for (const el of dialog.querySelectorAll('button, input, textarea, select, [role=option]')) {
    el.scrollIntoView({ block: 'nearest' });
    const r = el.getBoundingClientRect();
    if (r.width === 0 || r.height === 0) continue;
    const hit = document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2);
    if (!hit || !(hit === el || el.contains(hit))) covered.push(el.getAttribute('aria-label') || el.textContent.trim());
  }
  return covered;`;

/**
 * With the dialog open, nothing is drawn over its controls and a click (the driver's, at the element's centre)
 * on each text field gives it the focus. Answers the number of fields clicked.
 */
async function checkDialogInApp(app: App, css: string): Promise<number> {
  const covered = await waitFor(`the dialog ${css}`, async () => (await app.session.execute<string[] | null>(COVERED_CONTROLS, [css])) ?? undefined);
  assert.deepEqual(covered, [], `controls of ${css} under something else`);
  const fields = await app.session.findAllXPath(
    `//*[@role='dialog'][@aria-label=${JSON.stringify(css.match(/aria-label="([^"]+)"/)![1])}]//*[self::textarea or self::input[not(@type='checkbox')]]`,
  );
  for (const field of fields) {
    await app.session.click(field);
    const label = await app.session.execute<string>("return arguments[0].getAttribute('aria-label') ?? '';", [field]);
    assert.ok(await app.session.execute<boolean>('return document.activeElement === arguments[0];', [field]), `a click on "${label}" did not focus it`);
  }
  return fields.length;
}

/** The application's web content processes (WebKit names them "WebKitWebProcess", 15 characters kept). */
function webProcesses(app: App): number[] {
  return app
    .pids()
    .flatMap((pid) => descendants(pid))
    .filter((p) => p.comm.startsWith('WebKitWebProces'))
    .map((p) => p.pid);
}

describe('the web process dying during an acquisition', () => {
  const sandbox = new Sandbox();
  let service: BleService;
  let peers: Peers;
  let app: App | undefined;
  const page = steps(() => app!);

  before(async () => {
    service = await BleService.start({ adapter: ADAPTER, settings: {}, devices: [] });
    peers = Peers.start(service.controlPath);
    await peers.attach({ instrument: 'tarn-0.9.0', co2PerSec: 5, paired: false });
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

  const readStorage = "return { store: localStorage.getItem('sluice-store'), marker: localStorage.getItem('sluice-crash-marker') };";
  let stored: Record<string, string | null> = {};

  it('the save and export dialogs take a click at the centre of each field, above the chart and the tour', async () => {
    app = await App.start(sandbox, { DBUS_SYSTEM_BUS_ADDRESS: service.bus });
    await page.press(page.button('Scan'));
    await page.press(`//button[.//span[normalize-space(.)=${JSON.stringify(INSTRUMENT_NAME)}]]`);
    await page.pathname('/device');
    await page.press(page.button('Start acquisition'), 30_000);
    await page.pathname('/live');
    await sleep(3000);
    await page.press(page.button('Stop'));
    await page.press(page.button('Save'));
    const saveDialog = '[role=dialog][aria-label="Save acquisition"]';
    assert.ok((await checkDialogInApp(app, saveDialog)) >= 4, 'the save dialog has its four fields');
    const dialog = "//*[@aria-label='Save acquisition']";
    const [site] = await app.session.findAllXPath(`${dialog}//input[@aria-label='Site']`);
    await app.session.type(site!, 'Val Ferret');
    await page.press(page.button('Save', dialog));
    await page.textOf('[data-testid=save-done]');
    await page.press(page.button('Done'));

    await page.press("//*[@role='tab'][normalize-space(.)='Archive']");
    await page.pathname('/archive');
    const [pick] = await waitFor('a row to select', async () => {
      const found = await app!.session.findAllXPath("//*[@data-testid='archive-row']//input[@type='checkbox']");
      return found.length > 0 ? found : undefined;
    });
    await app.session.click(pick!);
    await page.press(page.button('Export'));
    assert.equal(await checkDialogInApp(app, '[role=dialog][aria-label="Export acquisitions"]'), 1);
    await page.press(page.button('Cancel', "//*[@aria-label='Export acquisitions']"));
    await page.press("//*[@role='tab'][normalize-space(.)='Live']");
    await page.pathname('/live');

    // What the page keeps: the saved acquisition, and a marker of our own in its storage.
    await app.session.execute("localStorage.setItem('sluice-crash-marker', 'kept');");
    stored = await app.session.execute<Record<string, string | null>>(readStorage);
  });

  it('the web process killed during an acquisition: the page is reloaded in a new one and the window says so; what it stored is all there, as after a restart', async () => {
    assert.ok(app, 'the application of the step before');
    // A new acquisition runs when the web process dies.
    await page.press(page.button('Start'));
    await page.textOf('[data-testid=elapsed]');
    const [victim, ...others] = webProcesses(app);
    assert.ok(victim !== undefined && others.length === 0, `web processes: ${webProcesses(app).join(', ')}`);
    process.kill(victim, 'SIGKILL');

    // The host reloads the page in a new web process and its window says what happened.
    await waitFor('a new web process', async () => (webProcesses(app!).some((pid) => pid !== victim) ? true : undefined), 20_000);
    await waitFor('the notice', async () =>
      /The page stopped unexpectedly \(its web process crashed\) and was reloaded/.test(app!.driver.stderr()) ? true : undefined,
    );
    // WebKitWebDriver ends its session with the page's process, so the reloaded page cannot be driven: the
    // application is ended by its process ids and started again on the same website data instead.
    const pids = app.pids();
    assert.ok(pids.length > 0 && pids.every((pid) => existsSync(`/proc/${pid}`)), 'the application is still running');
    // Its session gone, the window is not closed by the driver: stop ends the application by its ids.
    await app.stop().catch(() => undefined);
    assert.ok(pids.every(gone), 'the application ended with its session');
    app = undefined;

    app = await App.start(sandbox, { DBUS_SYSTEM_BUS_ADDRESS: service.bus });
    assert.deepEqual(await app.session.execute(readStorage), stored);
    assert.equal(await app.session.execute<string>('return location.pathname;'), '/');
    await page.press("//*[@role='tab'][normalize-space(.)='Archive']");
    await page.pathname('/archive');
    // The list shows once the database is open (until then it may read "0 saved").
    await waitFor('"1 saved"', async () => ((await page.textOf('[data-testid=saved-count]')) === '1 saved' ? true : undefined), 20_000);
  });
});
