import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest';
import { installFakeHost, removeFakeHost, type FakeHost } from '../support/fakeHost';

type Glo = typeof import('@/lib/glo');
type Store = typeof import('@/lib/store');

let host: FakeHost;
let glo: Glo;
let store: Store['useStore'];

// The GLO's support is fixed when the module loads, so each test loads it afresh with the host in place.
async function load(withHost = true) {
  vi.resetModules();
  if (withHost) host = installFakeHost();
  glo = await import('@/lib/glo');
  store = (await import('@/lib/store')).useStore;
}

const GGA = '$GPGGA,123519,4530.1234,N,01215.5678,E,1,08,0.9,545.4,M,46.9,M,,*48';
const RMC = '$GNRMC,080000.00,A,4530.1234,S,01215.5678,W,0.5,,010524,,,A*63';
const device = { mac: 'AA:BB:CC:DD:EE:01', name: 'Garmin GLO 2' };

beforeEach(async () => {
  vi.useFakeTimers();
  localStorage.clear();
  await load();
});
afterEach(() => {
  vi.useRealTimers();
  removeFakeHost();
});

describe('discovery', () => {
  test.each([
    ['Garmin GLO 2', true],
    ['glo', true],
    ['GLO2', false],
    ['Glossy', false],
    ['Headset', false],
    ['my_glo', false],
    ['', false],
  ])('a receiver named %j is listed: %s', async (name, listed) => {
    await glo.startGloDiscovery();
    host.emit('glo://found', { mac: '00:11:22:33:44:55', name });
    expect(store.getState().gloDevices.length).toBe(listed ? 1 : 0);
  });

  test('one entry per address; ends by itself after 15 s', async () => {
    await glo.startGloDiscovery();
    expect(store.getState().gloScanning).toBe(true);
    host.emit('glo://found', device);
    host.emit('glo://found', device);
    const listed = () => store.getState().gloDevices.map((d) => d.mac);
    expect(listed()).toEqual([device.mac]);
    await vi.advanceTimersByTimeAsync(14_999);
    expect(host.commands()).toEqual(['glo_start_discovery']);
    await vi.advanceTimersByTimeAsync(1);
    expect(host.commands()).toEqual(['glo_start_discovery', 'glo_stop_discovery']);
    expect(store.getState().gloScanning).toBe(false);
    host.emit('glo://found', { mac: '00:00:00:00:00:09', name: 'GLO' });
    expect(listed()).toEqual([device.mac]);
  });

  test('a refused start clears the flag and sets no timer', async () => {
    host.answer('glo_start_discovery', () => Promise.reject(new Error('no BLE adapter found')));
    await glo.startGloDiscovery();
    expect(store.getState().gloScanning).toBe(false);
    await vi.advanceTimersByTimeAsync(20_000);
    expect(host.commands()).toEqual(['glo_start_discovery']);
  });
});

describe('connection', () => {
  test('stops discovery, pairs, listens before connecting, keeps the fixes stamped on arrival, remembers', async () => {
    let listening: string[] = [];
    host.answer('glo_connect', () => void (listening = [...host.listenCalls]));
    await glo.startGloDiscovery();
    vi.setSystemTime(1_800_000_000_000);
    expect(await glo.connectGlo(device)).toBe(true);
    expect(host.commands()).toEqual(['glo_start_discovery', 'glo_stop_discovery', 'ble_pair', 'glo_connect']);
    expect(host.calls[2]!.args).toEqual({ deviceId: device.mac });
    expect(listening).toEqual(expect.arrayContaining(['glo://line', 'glo://state']));
    expect(store.getState()).toMatchObject({ gloConnected: true, gloConnecting: false, gloSavedDevice: device, gloError: null });
    expect(localStorage.getItem('glo.savedDevice')).toBe('{"mac":"AA:BB:CC:DD:EE:01","name":"Garmin GLO 2"}');

    host.emit('glo://line', { line: GGA });
    expect(store.getState().gloLastFix).toMatchObject({ alt: 545.4, tMs: 1_800_000_000_000 });
    host.emit('glo://line', { line: 'garbage' });
    expect(store.getState().gloLastFix).toMatchObject({ alt: 545.4 });
    // RMC carries no altitude: the last fix then has none, and the receiver's own time is not used.
    host.emit('glo://line', { line: RMC });
    expect(store.getState().gloLastFix).toMatchObject({ alt: null, tMs: 1_800_000_000_000 });
  });

  test('a failed connect keeps the host\'s text, remembers nothing and leaves no listener', async () => {
    host.answer('glo_connect', () => Promise.reject(new Error('Connection refused (os error 111)')));
    expect(await glo.connectGlo(device)).toBe(false);
    expect(store.getState()).toMatchObject({
      gloConnected: false, gloConnecting: false, gloLastFix: null, gloError: 'Connection refused (os error 111)', gloSavedDevice: null,
    });
    expect(localStorage.getItem('glo.savedDevice')).toBeNull();
    host.emit('glo://line', { line: GGA });
    expect(store.getState().gloLastFix).toBeNull();
  });

  test('a refused pairing ends the connect with its text', async () => {
    host.answer('ble_pair', () => Promise.reject('pairing rejected'));
    expect(await glo.connectGlo(device)).toBe(false);
    expect(store.getState().gloError).toBe('pairing rejected');
    expect(host.commands()).not.toContain('glo_connect');
  });

  test('the host\'s "disconnected" ends the connection; later lines are ignored', async () => {
    await glo.connectGlo(device);
    host.emit('glo://line', { line: GGA });
    host.emit('glo://state', { state: 'disconnected' });
    expect(store.getState()).toMatchObject({ gloConnected: false, gloLastFix: null });
    host.emit('glo://line', { line: GGA });
    expect(store.getState().gloLastFix).toBeNull();
  });

  test('a "disconnected" while the connect is pending is the previous connection\'s and is ignored', async () => {
    let finish: (() => void) | undefined;
    host.answer('glo_connect', () => new Promise<void>((resolve) => (finish = resolve)));
    const connected = glo.connectGlo(device);
    await vi.waitFor(() => expect(finish).toBeDefined());
    host.emit('glo://state', { state: 'disconnected' });
    finish!();
    expect(await connected).toBe(true);
    host.emit('glo://line', { line: GGA });
    expect(store.getState()).toMatchObject({ gloConnected: true, gloLastFix: { alt: 545.4 } });
  });

  // The host's links each send "connected" and then "disconnected" from a thread of their own: the previous link's
  // end may come before or after the next link's "connected" and its answer.
  test.each([
    ['over the open link', ['connected'], ['disconnected']],
    ['over the open link', [], ['disconnected', 'connected']],
    ['over the open link', ['disconnected', 'connected'], []],
    ['after a disconnect', ['connected'], ['disconnected']],
    ['after a disconnect', ['disconnected'], ['connected']],
  ])('a reconnect %s with states %j before the answer and %j after keeps the new link up', async (how, before, after) => {
    const states = (list: string[]) => list.forEach((s) => host.emit('glo://state', { state: s }));
    host.answer('glo_connect', () => states(['connected']));
    expect(await glo.connectGlo(device)).toBe(true);
    if (how === 'after a disconnect') await glo.disconnectGlo();

    host.answer('glo_connect', () => states(before));
    expect(await glo.connectGlo(device)).toBe(true);
    states(after);
    host.emit('glo://line', { line: GGA });
    expect(store.getState()).toMatchObject({ gloConnected: true, gloLastFix: { alt: 545.4 } });
    // The new link's own end ends it.
    states(['disconnected']);
    expect(store.getState()).toMatchObject({ gloConnected: false, gloLastFix: null });
  });

  test('a link that ends before its connect is answered is not reported connected', async () => {
    host.answer('glo_connect', () => {
      host.emit('glo://state', { state: 'connected' });
      host.emit('glo://state', { state: 'disconnected' });
    });
    expect(await glo.connectGlo(device)).toBe(true);
    expect(store.getState()).toMatchObject({ gloConnected: false, gloSavedDevice: device });
    host.emit('glo://line', { line: GGA });
    expect(store.getState().gloLastFix).toBeNull();
  });

  test('disconnect and forget: a failing host is ignored, the receiver is forgotten', async () => {
    await glo.connectGlo(device);
    host.answer('glo_disconnect', () => Promise.reject(new Error('not connected')));
    await glo.forgetGlo();
    expect(store.getState()).toMatchObject({ gloConnected: false, gloSavedDevice: null });
    expect(localStorage.getItem('glo.savedDevice')).toBeNull();
  });

  test('outside the desktop host nothing is called and connect answers false', async () => {
    removeFakeHost();
    await load(false);
    expect(glo.GLO_SUPPORTED).toBe(false);
    await glo.startGloDiscovery();
    expect(await glo.connectGlo(device)).toBe(false);
    expect(store.getState()).toMatchObject({ gloScanning: false, gloConnecting: false });
  });
});

describe('the remembered receiver', () => {
  test.each([
    ['a stored receiver', '{"mac":"AA:BB","name":"GLO"}', { mac: 'AA:BB', name: 'GLO' }],
    ['not JSON', '{mac', null],
    ['not an object', '"GLO"', null],
    ['a mac that is not text', '{"mac":12,"name":"GLO"}', null],
    ['nothing stored', undefined, null],
  ])('%s', async (_name, text, expected) => {
    if (text !== undefined) localStorage.setItem('glo.savedDevice', text);
    await glo.loadSavedGlo();
    expect(store.getState().gloSavedDevice).toEqual(expected);
  });
});
