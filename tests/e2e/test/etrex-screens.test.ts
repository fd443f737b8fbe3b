// The Garmin handheld through the screens of the real application, against the handheld test peers and an
// instrument on the BlueZ-compatible service: the GPS card of the Device screen finds a handheld, the passkey
// prompt pairs it and the card remembers it; its Download fetches the track; a save in portable mode is
// geotagged from it; an eTrex SE downloads its track through the host, full and then incremental; Forget, then
// a pairing cancelled at the prompt, leaves nothing paired or remembered; a handheld without recorded activities
// synchronises through the interface's own session.
import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';
import { App, Sandbox } from '../src/app.js';
import { queryArchive } from '../src/archive.js';
import { BleService } from '../src/ble-service.js';
import { Peers, type HandheldState } from '../src/peers.js';
import { peerFaults, reportServiceOnFailure, stopRig } from '../src/rig.js';
import { button, steps } from '../src/screen.js';
import { sleep, waitFor } from '../src/webdriver.js';

const INSTRUMENT_NAME = 'TARN-0042';
const ETREX_32X = { address: 'C4:5B:BE:12:03:90', name: 'eTrex 32x' };
const ETREX_SE = { address: 'C4:5B:BE:12:03:91', name: 'eTrex SE' };
const ETREX_22X = { address: 'C4:5B:BE:12:03:92', name: 'eTrex 22x' };
/** The 32x's track: a point every 2 s from half an hour before the test to half an hour after, so the acquisition
 *  saved meanwhile lies inside it. */
const TRACK_STEP_MS = 2000;
const TRACK_HALF_SPAN_MS = 30 * 60_000;

const DIALOG = "//*[@role='dialog' and @aria-label='Pair eTrex']";
const SAVE_DIALOG = "//*[@aria-label='Save acquisition']";
const scanRow = (name: string) => `//button[@data-testid='gps-scan-row'][.//span[normalize-space(.)=${JSON.stringify(name)}]]`;

interface SavedRow {
  id: number;
  timestamp: number;
  latitude: number;
  longitude: number;
  etrex_fix: string | null;
}

describe('the Garmin handheld through the GPS card and the passkey prompt', () => {
  const sandbox = new Sandbox();
  let service: BleService;
  let peers: Peers;
  let app: App;
  const { ready, press, present, pathname, pill, fill } = steps(() => app);
  const page = <T>(body: string, args: unknown[] = []) => app.session.execute<T>(body, args);
  const remembered = async () => JSON.parse((await page<string | null>("return localStorage.getItem('etrex.savedDevice');")) ?? 'null') as unknown;
  const baseline = async () => JSON.parse((await page<string | null>("return localStorage.getItem('etrex.syncBaseline');")) ?? '[]') as string[];
  const bonded = async (address: string) => (await app.invoke('ble_bond_state', { deviceId: address })).value;
  /** Waits for the snackbar to read `text`, then taps it away, so that it covers nothing pressed next. */
  const snackbar = async (text: string, timeoutMs: number) => {
    const shown = "//*[@data-testid='snackbar']";
    await waitFor(`the snackbar "${text}"`, async () =>
      (await page<string | null>("return document.querySelector('[data-testid=snackbar]')?.textContent ?? null;"))?.trim() === text || undefined,
    timeoutMs);
    await app.session.click(await ready(shown));
    await waitFor('the snackbar to go', async () => !(await present(shown)) || undefined);
  };
  /** Opens `route` and skips the tour its first visit starts, which would cover the lower part of the screen. */
  const firstVisit = async (route: string) => {
    await pathname(route);
    await press(button('Skip'));
  };
  /** The handhelds on the air, by name: every one is listed by a scan. */
  const onAir = [ETREX_32X.name, ETREX_SE.name];
  /** The card's scan, then the handheld's row once every handheld on the air is listed: a handheld heard after
   *  the row appeared may be listed above it, moving it. */
  const pressRow = async (name: string) => {
    await press(`${button('Connect eTrex over BLE')} | ${button('Connect another eTrex')}`);
    await waitFor(`the scan to list ${onAir.join(', ')}`, async () => {
      const rows = await app.session.findAllXPath("//button[@data-testid='gps-scan-row']");
      if (rows.length !== onAir.length) return undefined;
      for (const n of onAir) if (!(await present(scanRow(n)))) return undefined;
      return true;
    }, 20_000);
    await press(scanRow(name));
  };
  /** Waits for the card to have ended its handheld operation: the scan button is back. */
  const cardIdle = () => ready(`${button('Connect eTrex over BLE')} | ${button('Connect another eTrex')}`, 90_000);
  /** The passkey prompt opens; `answer` is typed and sent, or the prompt is cancelled when it is null. */
  const answerPrompt = async (answer: string | null) => {
    // The host connects, discovers and pairs first: on two loaded cores that has taken over 30 s.
    await ready(DIALOG, 60_000);
    if (answer === null) {
      await press(button('Cancel', DIALOG));
    } else {
      await fill('Passkey', answer);
      await press(button('Pair', DIALOG));
    }
    await waitFor('the prompt to close', async () => !(await present(DIALOG)) || undefined);
  };
  /** The service's agent replies for `address` since the records were last cleared. */
  const agentReplies = async (address: string) =>
    (await service.control.records()).filter((r) => r.op === 'agent_reply' && r.address === address).map((r) => r.value ?? r.error);

  /** The points each handheld serves. */
  let track32x: HandheldState['points'];
  let trackSe: HandheldState['points'];

  before(async () => {
    service = await BleService.start({ adapter: { address: '00:AA:00:00:00:01', name: 'sim' }, settings: {}, devices: [] });
    peers = Peers.start(service.controlPath);
    await peers.attach({ instrument: 'tarn-0.9.0', paired: false });
    const now = Date.now();
    const points = Array.from({ length: (2 * TRACK_HALF_SPAN_MS) / TRACK_STEP_MS + 1 }, (_, i) => ({
      lat: 45.87 + i * 1e-5,
      lon: 7.06 - i * 2e-5,
      ele: 1700 + (i % 50),
      tMs: now - TRACK_HALF_SPAN_MS + i * TRACK_STEP_MS,
    }));
    // The 32x hands its track out as a recorded activity (a FIT file) to the interface's own session.
    await peers.handheld({ ...ETREX_32X, points, activities: 1 });
    track32x = (await peers.handheldState()).points;
    // The SE comes last: the peers' handheld state is the last handheld's.
    await peers.handheld({ ...ETREX_SE, points: 2000 });
    trackSe = (await peers.handheldState()).points;
    app = await App.start(sandbox, { DBUS_SYSTEM_BUS_ADDRESS: service.bus });
    // The Device screen, with the GPS card of portable mode.
    await press(button('Scan'));
    await press(`//button[.//span[normalize-space(.)=${JSON.stringify(INSTRUMENT_NAME)}]]`);
    await firstVisit('/device');
  });
  after(() => stopRig({ app, peers, service, sandbox }));
  reportServiceOnFailure(() => service);

  it('pairs the "eTrex 32x" row through the prompt with 012345 and remembers it', async () => {
    await service.control.call('clear_records');
    await pressRow(ETREX_32X.name);
    await answerPrompt('012345');
    // The typed digits reach the service as the number.
    await waitFor('the agent reply', async () => (await agentReplies(ETREX_32X.address)).length > 0 || undefined);
    assert.deepEqual(await agentReplies(ETREX_32X.address), ['12345']);
    await cardIdle();
    assert.equal(await bonded(ETREX_32X.address), true);
    assert.deepEqual(await remembered(), { id: ETREX_32X.address, name: ETREX_32X.name });
    assert.ok(await present(`//span[normalize-space(.)=${JSON.stringify(ETREX_32X.address)}]`), 'the card shows the remembered handheld');
  });

  it('downloads the remembered 32x\'s track: "Downloaded N track points"', async () => {
    await press(button('Download'));
    await snackbar(`Downloaded ${track32x.length} track points`, 60_000);
    assert.ok(await present(`//*[normalize-space(.)=${JSON.stringify(`${track32x.length} track points loaded`)}]`), 'the card shows the loaded track');
  });

  it('geotags a save in portable mode from the handheld: "eTrex GPS fix applied", an interpolated fix stored', async () => {
    await cardIdle();
    await press(button('Start acquisition'), 30_000);
    await firstVisit('/live');
    await pill('Acquiring');
    await sleep(3000); // acquires for a few seconds, as the operator would
    await press(button('Stop'));
    await pill('Paused');
    await press(button('Save'));
    await fill('Site', 'Val Ferret');
    await press(button('Save', SAVE_DIALOG));
    await snackbar('eTrex GPS fix applied', 60_000);

    const [row] = await queryArchive<SavedRow>(app, 'SELECT id, timestamp, latitude, longitude, etrex_fix FROM acquisitions ORDER BY id');
    assert.ok(row, 'the acquisition is stored');
    const fix = JSON.parse(row.etrex_fix ?? 'null') as { source: string; lat: number; lon: number; gapMs: number } | null;
    assert.equal(fix?.source, 'interp', row.etrex_fix ?? 'no fix');
    // Between the two track points around the acquisition's time, and stored as its position.
    const after = track32x.findIndex((p) => p.tMs >= row.timestamp);
    assert.ok(after > 0, `the track brackets ${row.timestamp}`);
    const [p, q] = [track32x[after - 1]!, track32x[after]!];
    const within = (v: number, a: number, b: number) => v >= Math.min(a, b) && v <= Math.max(a, b);
    assert.ok(within(fix!.lat, p.lat, q.lat) && within(fix!.lon, p.lon, q.lon), `fix ${row.etrex_fix} between ${JSON.stringify([p, q])}`);
    assert.ok(fix!.gapMs <= TRACK_STEP_MS, `gap ${fix!.gapMs} ms`);
    assert.deepEqual([row.latitude, row.longitude], [fix!.lat, fix!.lon]);
  });

  it('downloads a remembered eTrex SE through the host, pairing it at the prompt: full, then incremental without repeats', async () => {
    await press(button('Done', SAVE_DIALOG));
    // An SE remembered in an earlier session, as the card itself stores a handheld (checked above), that has not
    // synchronised yet: the card reads it when the Device screen opens.
    await page("localStorage.setItem('etrex.savedDevice', arguments[0]);", [JSON.stringify({ id: ETREX_SE.address, name: ETREX_SE.name })]);
    await press(`//*[@data-route='/device']`);
    await pathname('/device');
    await ready(`//span[normalize-space(.)=${JSON.stringify(ETREX_SE.address)}]`);
    assert.equal(await bonded(ETREX_SE.address), false);

    await press(button('Download'));
    // The host pairs it first: the prompt opens over the Device screen.
    await answerPrompt('012345');
    await snackbar(`Downloaded ${trackSe.length} track points`, 60_000);
    assert.equal(await bonded(ETREX_SE.address), true);
    assert.deepEqual((await peers.handheldState()).syncs.map((s) => [s.flow, s.syncType]), [['download', 1]], 'a full synchronisation');
    assert.deepEqual(await baseline(), [ETREX_SE.address], 'the finished full synchronisation makes the next incremental');

    await press(button('Download'), 30_000);
    await snackbar(`Downloaded ${trackSe.length} track points`, 60_000);
    assert.deepEqual((await peers.handheldState()).syncs.map((s) => [s.flow, s.syncType]), [['download', 1], ['download', 2]]);
  });

  it('forgets the handheld; the row again with Cancel at the prompt pairs and remembers nothing', async () => {
    await press(button('Forget'));
    await snackbar('eTrex forgotten', 20_000);
    assert.equal(await bonded(ETREX_SE.address), false);
    assert.equal(await remembered(), null);
    assert.deepEqual(await baseline(), [], 'the next synchronisation is full again');

    await service.control.call('clear_records');
    await pressRow(ETREX_SE.name);
    await answerPrompt(null);
    await cardIdle();
    assert.deepEqual(await agentReplies(ETREX_SE.address), ['org.bluez.Error.Rejected'], 'the agent refused the pairing');
    assert.equal(await bonded(ETREX_SE.address), false);
    assert.equal(await remembered(), null);
    assert.equal(await present(button('Forget')), false, 'no remembered handheld on the card');
    assert.deepEqual(peerFaults(await peers.problems()), []);
  });

  it('synchronises a handheld without recorded activities through the interface\'s own session: full, then incremental', async () => {
    // Attached last, its state is the one the peers answer.
    await peers.handheld({ ...ETREX_22X, points: 1500, activities: 0 });
    onAir.push(ETREX_22X.name);
    const served = (await peers.handheldState()).points;
    await pressRow(ETREX_22X.name);
    await answerPrompt('012345');
    await cardIdle();
    assert.deepEqual(await remembered(), { id: ETREX_22X.address, name: ETREX_22X.name });
    assert.ok(await present(`//*[normalize-space(.)=${JSON.stringify(`${served.length} track points loaded`)}]`), 'the connection loaded the track');
    assert.deepEqual(await baseline(), [ETREX_22X.address]);

    await press(button('Download'));
    await snackbar(`Downloaded ${served.length} track points`, 60_000);
    const state = await peers.handheldState();
    assert.deepEqual(state.syncs.map((s) => [s.flow, s.syncType]), [['download', 1], ['download', 2]]);
    assert.deepEqual(state.errors, []);
  });
});
