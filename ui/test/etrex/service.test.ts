import { zlibSync } from 'fflate';
import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest';
import type { BleListener, BleDevice } from '@/lib/ble';
import { buildEtrexPlan } from '@/lib/etrex/plan';
import { pbBytes, pbVarint, wrapSmartMessage } from '@/lib/gfdi';
import { installFakeHost, removeFakeHost, type FakeHost } from '../support/fakeHost';
import { ScriptedHandheld } from './scriptedHandheld';

type Service = typeof import('@/lib/etrex/service');
type Store = typeof import('@/lib/store')['useStore'];

let host: FakeHost;
let handheld: ScriptedHandheld;
let service: Service;
let store: Store;
let reconcile: ReturnType<typeof vi.fn>;
let scanListener: BleListener<BleDevice> | null;

const MANIFEST = '<Device><Model><Description>eTrex 32x</Description></Model><SoftwareVersion>420</SoftwareVersion></Device>';
const fileOf = (bytes: Uint8Array) => ({ stream: zlibSync(bytes), size: bytes.length });

/** Loads the service with the host's manager replaced by the scripted handheld's (plus a scan hook). */
async function load(options: ConstructorParameters<typeof ScriptedHandheld>[1] = {}) {
  vi.resetModules();
  host = installFakeHost();
  host.answer('ble_pair', () => null);
  handheld = new ScriptedHandheld('C0:FF:EE:00:00:01', options);
  const manager = handheld.manager();
  scanListener = null;
  manager.startDeviceScan = async (_uuids, _options, listener) => void (scanListener = listener);
  vi.doMock('@/lib/ble', async (original) => ({ ...(await original<object>()), getBleManager: () => manager }));
  reconcile = vi.fn(async () => true);
  vi.doMock('@/lib/db', async (original) => ({ ...(await original<object>()), reconcileAcquisitionById: reconcile }));
  service = await import('@/lib/etrex/service');
  store = (await import('@/lib/store')).useStore;
}

beforeEach(() => {
  vi.useFakeTimers({ now: Date.UTC(2024, 4, 1, 8) });
  localStorage.clear();
});
afterEach(() => {
  vi.doUnmock('@/lib/ble');
  vi.doUnmock('@/lib/db');
  vi.useRealTimers();
  removeFakeHost();
});

const device = (name: string | null, id = 'AA:00:00:00:00:01') => ({ id, name, rssi: -60 }) as BleDevice;

describe('scan', () => {
  test('lists Garmin handhelds only, and ends by itself after 15 s', async () => {
    await load();
    await service.scanForEtrex();
    const names = ['eTrex 32x', 'GPSMAP 66s', 'Garmin inReach', 'HRM-Pro belt', null];
    names.forEach((n, i) => scanListener!(null, device(n, `AA:00:00:00:00:0${i}`)));
    expect(store.getState().gpsScanResults.map((r) => r.name)).toEqual(['eTrex 32x', 'GPSMAP 66s', 'Garmin inReach']);
    expect(store.getState().gpsScanning).toBe(true);
    await vi.advanceTimersByTimeAsync(15_000);
    expect(store.getState().gpsScanning).toBe(false);
  });
});

/** A native download result whose points are at these whole seconds. */
const nativeResult = (seconds: number[], finished = true) => ({
  pointsJson: JSON.stringify(seconds.map((s) => ({ tMs: s * 1000, lat: 45, lon: 7, ele: null }))),
  lineCount: 1, skipped: 0, activeLines: 0, capabilities: 2, finished, log: ['+0ms start sync (download)'],
});

describe('track download', () => {
  test.each([
    ['eTrex SE', true],
    ['etrexse', true],
    ['ETREX SE', true],
    ['eTrex 22x', false],
    ['eTrex Solar', false],
    ['eTrex SEx', false],
  ])('%s goes through the host: %s', async (name, native) => {
    await load({ files: { 0: fileOf(new Uint8Array(16)) } });
    host.answer('etrex_download_tracks', () => nativeResult([1]));
    const got = service.downloadEtrexLatestTrack({ id: handheld.id, name, rssi: null });
    await vi.advanceTimersByTimeAsync(70_000);
    await got;
    expect(host.commands().includes('etrex_download_tracks')).toBe(native);
    expect(handheld.connects.length > 0).toBe(!native);
  });

  test('full first, then incremental merging into the stored track; forgetting makes it full again', async () => {
    await load();
    const se = { id: handheld.id, name: 'eTrex SE', rssi: null };
    const answers = [nativeResult([10, 20]), nativeResult([20, 30]), nativeResult([], true), nativeResult([5])];
    host.answer('etrex_download_tracks', () => answers.shift());
    expect((await service.downloadEtrexLatestTrack(se))!.map((p) => p.tMs / 1000)).toEqual([10, 20]);
    expect((await service.downloadEtrexLatestTrack(se))!.map((p) => p.tMs / 1000)).toEqual([10, 20, 30]);
    const stored = store.getState().gpsTrack;
    expect(await service.downloadEtrexLatestTrack(se)).toBe(stored); // no new points: the stored track unchanged
    await service.forgetEtrex();
    expect((await service.downloadEtrexLatestTrack(se))!.map((p) => p.tMs / 1000)).toEqual([5]);
    const syncTypes = host.calls.filter((c) => c.cmd === 'etrex_download_tracks').map((c) => c.args.syncType);
    expect(syncTypes).toEqual([1, 2, 2, 1]);
    expect(host.commands()).toContain('ble_remove_bond');
    expect(host.calls.find((c) => c.cmd === 'etrex_download_tracks')!.args).toMatchObject({ idleMs: 20000, maxMs: 120000 });
  });

  test('a full sync with no points leaves the stored track; bad points never enter it', async () => {
    await load();
    const se = { id: handheld.id, name: 'eTrex SE', rssi: null };
    store.getState().setGpsTrack([{ tMs: 1, lat: 1, lon: 1, ele: null }]);
    const stored = store.getState().gpsTrack;
    host.answer('etrex_download_tracks', () => nativeResult([], false));
    expect(await service.downloadEtrexLatestTrack(se)).toBe(stored);
    host.answer('etrex_download_tracks', () => ({
      ...nativeResult([]),
      pointsJson: '[{"tMs":null,"lat":1,"lon":2,"ele":null},{"tMs":5000,"lat":"x","lon":2},{"tMs":7000,"lat":3,"lon":4}]',
    }));
    expect(await service.downloadEtrexLatestTrack(se)).toEqual([{ tMs: 7000, lat: 3, lon: 4, ele: null }]);
    host.answer('etrex_download_tracks', () => ({ ...nativeResult([]), pointsJson: '{"not":"an array"}' }));
    expect(await service.downloadEtrexLatestTrack(se)).toEqual([{ tMs: 7000, lat: 3, lon: 4, ele: null }]);
  });

  test('a failing host command is logged and answered as null', async () => {
    await load();
    host.answer('etrex_download_tracks', () => Promise.reject(new Error('Garmin ML characteristics not found')));
    expect(await service.downloadEtrexLatestTrack({ id: handheld.id, name: 'eTrex SE', rssi: null })).toBeNull();
    expect(store.getState().gpsLog.at(-1)).toBe('✗ Garmin ML characteristics not found');
    expect(store.getState().gpsConnecting).toBe(false);
  });
});

describe('track download through the interface\'s own session', () => {
  const PROTOBUF_REQUEST = 5043;
  const handheldEntry = () => ({ id: handheld.id, name: 'eTrex 32x', rssi: null });

  /** One download whose handheld lists nothing; it ends the sync itself or lets the time limit end it. */
  async function download(handheldEnds: boolean) {
    const started = handheld.sent(PROTOBUF_REQUEST).length;
    const got = service.downloadEtrexLatestTrack(handheldEntry());
    for (let i = 0; i < 200 && handheld.sent(PROTOBUF_REQUEST).length === started; i++) await vi.advanceTimersByTimeAsync(250);
    expect(handheld.sent(PROTOBUF_REQUEST)).toHaveLength(started + 1); // the start-sync request
    if (handheldEnds) handheld.send(PROTOBUF_REQUEST, wrapSmartMessage(40, pbBytes(22, pbVarint(3, 0))));
    await vi.advanceTimersByTimeAsync(61_000);
    return got;
  }

  // Only a full sync that the handheld ended makes the next one incremental.
  test.each([
    ['ended by the handheld', 'incremental', true],
    ['ended by the time limit', 'full', false],
  ])('a full sync %s: the next one is %s', async (_how, next, handheldEnds) => {
    const syncs = () => store.getState().gpsLog.filter((l) => l.startsWith('running EXPLORE_SYNC'));
    await load({ files: { 0: fileOf(new Uint8Array(16)) } });
    expect(await download(handheldEnds)).toEqual([]);
    expect(syncs()).toEqual(['running EXPLORE_SYNC full sync…']);
    expect(JSON.parse(localStorage.getItem('etrex.syncBaseline') ?? '[]')).toEqual(handheldEnds ? [handheld.id] : []);
    await download(true);
    expect(syncs().at(-1)).toBe(`running EXPLORE_SYNC ${next} sync…`);
  });
});

describe('diagnostic', () => {
  test('through the interface\'s own session: link lines, manifest, directory, remembered', async () => {
    const directory = new Uint8Array(32);
    new DataView(directory.buffer).setUint16(16, 7, true);
    new DataView(directory.buffer).setUint16(18, 0x0400, true);
    new DataView(directory.buffer).setUint32(24, 900, true);
    await load({ files: { 65533: fileOf(new TextEncoder().encode(MANIFEST)), 0: fileOf(directory) } });
    const handheldEntry = { id: handheld.id, name: 'eTrex 32x', rssi: -50 };
    const ran = service.runEtrexDiagnostic(handheldEntry);
    await vi.advanceTimersByTimeAsync(10_000);
    expect(await ran).toBe(true);
    const lines = store.getState().gpsLog;
    expect(lines[0]).toBe('connecting…');
    expect(lines[1]).toBe('+0ms -> SUPPORTED_FILE_TYPES_REQUEST (5031) 0B');
    expect(lines).toContain(`manifest OK: eTrex 32x (sw 420, ${MANIFEST.length}B)`);
    expect(lines).toContain('directory: 1 files, 1 activities');
    expect(lines).toContain('  idx=7 fitType=4 size=900B stamp=0');
    expect(store.getState().gpsSavedDevice).toMatchObject({ id: handheld.id, name: 'eTrex 32x' });
    expect(localStorage.getItem('etrex.savedDevice')).toBe(`{"id":"${handheld.id}","name":"eTrex 32x"}`);
    expect(handheld.cancelled).toBe(1);
    expect(store.getState().gpsConnecting).toBe(false);
  });

  test('a manifest without a software version logs "sw ?"; a handheld that never registers fails with the text', async () => {
    await load({ files: { 65533: fileOf(new TextEncoder().encode('<Device><Description>GPSMAP</Description></Device>')), 0: fileOf(new Uint8Array(16)) } });
    const ran = service.runEtrexDiagnostic({ id: handheld.id, name: 'GPSMAP 66s', rssi: null });
    await vi.advanceTimersByTimeAsync(80_000);
    expect(await ran).toBe(true);
    expect(store.getState().gpsLog.some((l) => l.startsWith('manifest OK: GPSMAP (sw ?,'))).toBe(true);
    expect(store.getState().gpsLog).toContain('legacy directory empty — using EXPLORE_SYNC');

    await load({ handle: null });
    const failed = service.runEtrexDiagnostic({ id: handheld.id, name: 'eTrex 32x', rssi: null });
    await vi.advanceTimersByTimeAsync(61_200);
    expect(await failed).toBe(false);
    expect(store.getState().gpsLog.at(-1)).toBe('✗ GFDI registration timed out');
  });
});

describe('plan upload', () => {
  const points = [
    { name: 'A1', lat: 45.1, lon: 7.2 },
    { name: 'A2', lat: 45.1001, lon: 7.2 },
    { name: 'A3', lat: 45.1, lon: 7.2003, ele: 301.5 },
  ];

  test('the plan text: keys in order, one time for all, guids from the campaign id and the point', () => {
    const text = buildEtrexPlan(points.slice(0, 1), 'c-1', 'Solfatara', 1714550400);
    expect(text).toBe(
      '{"collectionName":"Solfatara","collectionGuid":"744ee3151ff02c33726e84b269fb504c","nowS":1714550400,' +
        '"idleMs":20000,"maxMs":300000,"waypoints":[{"guid":"01d0179db9d4ca4365b3e54ce54a98b0","name":"A1",' +
        '"lat":45.1,"lon":7.2,"ele":null,"createdS":1714550400,"modifiedS":1714550400}]}',
    );
    const plan = JSON.parse(buildEtrexPlan(points, 'c-1', 'Renamed', 1714550400));
    expect(plan.waypoints).toHaveLength(3);
    expect(plan.collectionGuid).toBe('744ee3151ff02c33726e84b269fb504c');
    expect(new Set(plan.waypoints.map((w: { guid: string }) => w.guid)).size).toBe(3);
  });

  test('sent through the host after pairing; no points: null without anything called', async () => {
    await load();
    host.answer('etrex_upload_plan', () => ({ served: 3, finished: true, diagnostics: 'served 3', log: ['+0ms start sync (upload)'] }));
    const handheldEntry = { id: handheld.id, name: 'eTrex SE', rssi: null };
    expect(await service.uploadPlanToEtrex(handheldEntry, [], 'c-1', 'x')).toBeNull();
    expect(host.commands()).toEqual([]);
    expect(await service.uploadPlanToEtrex(handheldEntry, points, 'c-1', 'Solfatara')).toEqual({ served: 3, finished: true });
    expect(host.commands()).toEqual(['ble_pair', 'etrex_upload_plan']);
    const plan = JSON.parse(host.calls[1]!.args.planJson as string);
    expect(plan.nowS).toBe(Math.floor(Date.now() / 1000));
    expect(store.getState().gpsLog.slice(0, 2)).toEqual(['— upload plan to eTrex (native serve rev 24) —', '3 waypoint(s)']);
    expect(store.getState().gpsLog.at(-1)).toBe('plan upload (native rev 24): device pulled 3/3 waypoint(s), finished=true');
  });
});

describe('geotagging after a save', () => {
  const instrument = (operatingMode: number) => ({ operatingMode }) as never;

  test.each([
    ['fixed mode', 1, true, false, false],
    ['no handheld remembered', 0, false, false, false],
    ['a connection being made', 0, true, true, false],
    ['portable, remembered', 0, true, false, true],
  ])('%s: geotagged %s', async (_name, mode, remembered, connecting, geotagged) => {
    await load();
    host.answer('etrex_download_tracks', () => nativeResult([1714550400]));
    store.setState({ instrument: instrument(mode), gpsConnecting: connecting });
    if (remembered) store.getState().setGpsSavedDevice({ id: handheld.id, name: 'eTrex SE', rssi: null });
    await service.autoGeotagAcquisition(42, 'eTrex GPS fix applied');
    expect(reconcile.mock.calls.length).toBe(geotagged ? 1 : 0);
    if (geotagged) {
      expect(reconcile.mock.calls[0]![0]).toBe(42);
      expect(store.getState().snackbar).toEqual({ message: 'eTrex GPS fix applied', kind: 'ok' });
    }
  });

  test('a second geotagging while one runs does nothing', async () => {
    await load();
    let finish!: (v: unknown) => void;
    host.answer('etrex_download_tracks', () => new Promise((resolve) => (finish = resolve)));
    store.setState({ instrument: instrument(0) });
    store.getState().setGpsSavedDevice({ id: handheld.id, name: 'eTrex SE', rssi: null });
    const first = service.autoGeotagAcquisition(1, 'ok');
    await vi.waitFor(() => expect(finish).toBeDefined());
    await service.autoGeotagAcquisition(2, 'ok');
    finish(nativeResult([1]));
    await first;
    expect(host.commands().filter((c) => c === 'etrex_download_tracks')).toHaveLength(1);
  });
});

describe('remembered handheld', () => {
  test.each([
    ['a stored handheld', '{"id":"AA","name":"eTrex 32x"}', { id: 'AA', name: 'eTrex 32x' }],
    ['not JSON', '{id', null],
    ['a name that is not text', '{"id":"AA","name":5}', null],
  ])('%s', async (_name, text, expected) => {
    await load();
    localStorage.setItem('etrex.savedDevice', text);
    await service.loadSavedEtrex();
    const saved = store.getState().gpsSavedDevice;
    expect(saved === null ? null : { id: saved.id, name: saved.name }).toEqual(expected);
  });

  test('a baseline that is not an array counts as empty; non-text entries are ignored', async () => {
    await load();
    host.answer('etrex_download_tracks', () => nativeResult([1]));
    localStorage.setItem('etrex.syncBaseline', `[5, "${handheld.id}"]`);
    await service.downloadEtrexLatestTrack({ id: handheld.id, name: 'eTrex SE', rssi: null });
    localStorage.setItem('etrex.syncBaseline', '{"x":1}');
    await service.downloadEtrexLatestTrack({ id: handheld.id, name: 'eTrex SE', rssi: null });
    expect(host.calls.filter((c) => c.cmd === 'etrex_download_tracks').map((c) => c.args.syncType)).toEqual([2, 1]);
  });
});
