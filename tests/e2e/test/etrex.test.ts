// The eTrex commands of the real application through the page's bridge, against the handheld test peer on the
// BlueZ-compatible service: pairing by passkey through ble://passkey-request, whole track downloads of several
// sizes while an instrument read waits its turn, a plan upload, and a download cut short by a lost link.
import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';
import { App, Sandbox } from '../src/app.js';
import { baseUuid, BleService } from '../src/ble-service.js';
import { logLine, PageCalls, type PlanUploadResult, type TrackDownloadResult } from '../src/etrex.js';
import { Peers, type HandheldRequest, type HandheldState } from '../src/peers.js';
import { reportServiceOnFailure, stopRig } from '../src/rig.js';
import { waitFor } from '../src/webdriver.js';

/** Each case pairs a handheld of its own, the first at C4:5B:BE:12:03:80. */
const handheldAddress = (n: number) => `C4:5B:BE:12:03:${(0x80 + n).toString(16).toUpperCase()}`;
const INSTRUMENT = 'C4:5B:BE:12:03:7F';
/** The instrument's firmware text, NUL-padded to 16 bytes, as its 0x5311 characteristic reads. */
const FIRMWARE_READ = { deviceId: INSTRUMENT, service: baseUuid('5300'), characteristic: baseUuid('5311') };
const FIRMWARE_BASE64 = Buffer.concat([Buffer.from('0.9.0'), Buffer.alloc(11)]).toString('base64');
/** What the interface asks of a download. */
const DOWNLOAD = { syncType: 1, idleMs: 20_000, maxMs: 120_000 };
/** Points per page of line data the handheld serves (its default). */
const POINTS_PER_PAGE = 200;

describe('eTrex sessions through the page against the handheld test peer', () => {
  const sandbox = new Sandbox();
  let service: BleService;
  let peers: Peers;
  let app: App;
  let calls: PageCalls;
  let handhelds = 0;

  /** A new handheld, paired by its passkey; answers its address. */
  const pairedHandheld = async (points: number, knobs: Record<string, unknown> = {}, options: HandheldRequest = {}): Promise<string> => {
    const address = handheldAddress(handhelds++);
    assert.deepEqual(await peers.handheld({ ...options, address, name: 'eTrex SE', points, knobs }), { address });
    assert.deepEqual(await app.invoke('ble_bond_state', { deviceId: address }), { value: false });
    await calls.pairByPasskey(service, address);
    return address;
  };

  /** Runs a download; an instrument read sent while the session holds the link must answer after it. */
  // A session that ends by itself answers its command while it still holds the lock, so the read answers after it.
  // One whose link drops lets the lock go when the link goes, before its command's answer is built: there the read
  // may answer first, and only its value is checked.
  const downloadWithReadBeside = async (handheld: string, timeoutMs: number, linkDrops = false): Promise<TrackDownloadResult> => {
    await service.control.call('clear_records');
    await calls.clearOrder();
    await calls.start('download', 'etrex_download_tracks', { deviceId: handheld, ...DOWNLOAD });
    // The session has subscribed to the handheld's notifications: it holds the GATT lock from before that on.
    await waitFor('the download to subscribe', async () =>
      (await service.control.records()).some((r) => r.op === 'notify_switch' && r.address === handheld && r.on === true) || undefined,
    20_000);
    await calls.start('read', 'ble_read', FIRMWARE_READ);
    const download = await calls.outcome('download', timeoutMs);
    assert.equal(download.error, undefined, `the download failed: ${JSON.stringify(download.error)}`);
    assert.deepEqual(await calls.outcome('read', 20_000), { done: true, value: FIRMWARE_BASE64 });
    if (!linkDrops) assert.deepEqual(await calls.order(), ['download', 'read'], 'the instrument read waited for the session');
    return download.value as TrackDownloadResult;
  };

  const points = (result: TrackDownloadResult): HandheldState['points'] => JSON.parse(result.pointsJson) as HandheldState['points'];

  before(async () => {
    service = await BleService.start({ adapter: { address: '00:AA:00:00:00:01', name: 'sim' }, settings: {}, devices: [] });
    peers = Peers.start(service.controlPath);
    assert.deepEqual(await peers.attach({ instrument: 'tarn-0.9.0' }), { instrument: INSTRUMENT });
    app = await App.start(sandbox, { DBUS_SYSTEM_BUS_ADDRESS: service.bus });
    calls = await PageCalls.install(app);
    assert.deepEqual(await app.invoke('ble_connect', { deviceId: INSTRUMENT }), { value: null });
    assert.deepEqual(await app.invoke('ble_discover', { deviceId: INSTRUMENT }), { value: null });
    assert.deepEqual(await app.invoke('ble_read', FIRMWARE_READ), { value: FIRMWARE_BASE64 });
  });
  after(() => stopRig({ app, peers, service, sandbox }));
  reportServiceOnFailure(() => service);

  for (const [count, timeoutMs] of [[1, 60_000], [20_000, 120_000], [120_000, 170_000]] as const) {
    it(`downloads a track of ${count} point(s) whole, the instrument read answering after it`, { timeout: timeoutMs + 60_000 }, async () => {
      const result = await downloadWithReadBeside(await pairedHandheld(count), timeoutMs);
      const state = await peers.handheldState();
      assert.equal(state.points.length, count);
      assert.equal(result.finished, true, result.log.join('\n'));
      // Exactly the handheld's points: the same doubles, in its order.
      assert.deepEqual(points(result), state.points);
      assert.equal(result.lineCount, 1);
      assert.deepEqual(state.syncs.map((s) => [s.flow, s.syncType, s.capabilities]), [['download', 1, 2]], 'one full sync asked for');
      assert.match(result.log[0]!, logLine('registering GFDI'));
      assert.match(result.log.at(-1)!, logLine('done: finished=true'));
      const milestones = ['registered handle=\\d+', 'sync-ready prelude', 'start sync \\(download\\)'].map((m) =>
        result.log.findIndex((l) => logLine(m).test(l)),
      );
      assert.ok(milestones.every((at, i) => at > (milestones[i - 1] ?? 0)), `milestones in order: ${result.log.join('\n')}`);
      assert.deepEqual(state.errors, []);
    });
  }

  // Handhelds that list more than one line, or speak the link in the other ways a real one may: each still gives
  // every point, in the order a full read gets them.
  const QUIRKS: { what: string; knobs?: Record<string, unknown>; options?: HandheldRequest; lines?: [number, number, number] }[] = [
    { what: 'three tracks, a recording under way and two routes', options: { tracks: 3, activePoints: 150, routes: 2 }, lines: [4, 2, 1] },
    { what: 'type words in compact form', knobs: { compact: true } },
    { what: 'requests cut into 7-byte chunks, the first sent twice', knobs: { chunkSize: 7, repeatChunk: true } },
    { what: 'a page first sent with a bad CRC', knobs: { badCrcAtStep: 4 } },
    { what: 'a request of a number it does not know', knobs: { unknownRequest: 40 } },
    { what: 'a registration answered late', knobs: { registration: 'late', lateMs: 3000 } },
  ];
  for (const { what, knobs, options, lines: [lineCount, skipped, activeLines] = [1, 0, 0] } of QUIRKS) {
    it(`downloads every point from a handheld with ${what}`, async () => {
      const handheld = await pairedHandheld(1000, knobs, options);
      const { value, error } = await app.invoke('etrex_download_tracks', { deviceId: handheld, ...DOWNLOAD });
      assert.equal(error, undefined, JSON.stringify(error));
      const result = value as TrackDownloadResult;
      const state = await peers.handheldState();
      assert.equal(result.finished, true, result.log.join('\n'));
      assert.deepEqual(points(result), state.points);
      assert.deepEqual([result.lineCount, result.skipped, result.activeLines], [lineCount, skipped, activeLines]);
      assert.deepEqual(state.errors, []);
    });
  }

  it('uploads a plan of five waypoints: every one served and stored, the sync finished', async () => {
    const handheld = await pairedHandheld(1);
    const nowS = 1_765_850_000;
    const waypoints = [
      { name: 'A1', lat: 45.8712345, lon: 7.0654321, ele: 1780.5 },
      { name: 'A2', lat: 45.8723456, lon: 7.0665432, ele: null },
      { name: 'A3', lat: -33.9, lon: -70.25, ele: 512 },
      { name: 'Près', lat: 0, lon: 179.99999, ele: -12.25 },
      { name: 'B5', lat: 89.5, lon: -179.5, ele: 0.1 },
    ].map((w, i) => ({ guid: `5a${String(i).padStart(2, '0')}`.padEnd(32, 'c'), ...w, createdS: nowS - i, modifiedS: nowS }));
    const plan = { collectionName: 'Val Ferret', collectionGuid: '0123456789abcdef0123456789abcdef', nowS, idleMs: 20_000, maxMs: 120_000, waypoints };
    const outcomeOf = await app.invoke('etrex_upload_plan', { deviceId: handheld, planJson: JSON.stringify(plan) });
    const result = outcomeOf.value as PlanUploadResult;
    assert.equal(outcomeOf.error, undefined, JSON.stringify(outcomeOf.error));
    assert.equal(result.served, 5);
    assert.equal(result.finished, true, result.log.join('\n'));
    assert.match(result.diagnostics, /name="Val Ferret" sent=true$/);
    assert.match(result.log[0]!, logLine('registering GFDI'));
    assert.ok(result.log.some((l) => logLine('start sync \\(upload\\)').test(l)));
    assert.match(result.log.at(-1)!, logLine('done: finished=true'));

    const state = await peers.handheldState();
    assert.deepEqual(state.errors, []);
    assert.deepEqual(state.syncs.map((s) => [s.flow, s.syncType, s.capabilities, s.descriptors]), [['upload', 1, 30, [4, 8, 2]]]);
    // The handheld holds each waypoint as sent: its position in whole units of 180 / 2^31 degree, its elevation as
    // a 32-bit float (none sent as 0).
    const unit = 180 / 2 ** 31;
    const inUnits = (deg: number) => Math.round(deg / unit) * unit;
    assert.deepEqual(
      state.stored.waypoints.map((w) => ({ guid: w.guid, name: w.name, createdS: w.createdS, modifiedS: w.modifiedS })),
      waypoints.map((w) => ({ guid: w.guid, name: w.name, createdS: w.createdS, modifiedS: w.modifiedS })),
    );
    state.stored.waypoints.forEach((w, i) => {
      const sent = waypoints[i]!;
      assert.ok(Math.abs(w.lat - inUnits(sent.lat)) < unit / 2, `${sent.name} latitude ${w.lat}`);
      assert.ok(Math.abs(w.lon - inUnits(sent.lon)) < unit / 2, `${sent.name} longitude ${w.lon}`);
      assert.equal(w.ele, Math.fround(sent.ele ?? 0), `${sent.name} elevation`);
    });
    const collection = state.stored.collections.find((c) => c.guid === plan.collectionGuid);
    assert.equal(collection?.name, 'Val Ferret');
  });

  it('ends a download whose link drops with finished false and exactly the points that came before', async () => {
    // Requests 1 and 2 are the capabilities and the listing; from 3 on each serves one page of the track.
    const pagesBeforeDrop = 10;
    const handheld = await pairedHandheld(20_000, { dropAtStep: 3 + pagesBeforeDrop });
    const result = await downloadWithReadBeside(handheld, 60_000, true);
    const state = await peers.handheldState();
    assert.equal(result.finished, false);
    assert.deepEqual(points(result), state.points.slice(0, pagesBeforeDrop * POINTS_PER_PAGE));
    assert.match(result.log.at(-1)!, logLine('done: finished=false'));
    assert.deepEqual(state.errors, []);
  });
});
