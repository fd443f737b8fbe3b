import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { linReg } from '@/lib/flux/linReg';
import { computeGeoStats, chooseFix } from '@/lib/instrument/positions';
import { liveWarnings } from '@/screens/live/warnings';
import { advance, closeRig, namedProfile, rig, settle } from './rig';

// The web view's position service and screen wake lock, as far as the link uses them.
class FakeGeolocation {
  watches = new Map<number, { success: PositionCallback; options?: PositionOptions }>();
  cleared: number[] = [];
  private next = 1;
  denied = false;
  /** A position service that never answers a request for a position. */
  silent = false;
  watchPosition(success: PositionCallback, _error?: PositionErrorCallback | null, options?: PositionOptions) {
    const id = this.next++;
    this.watches.set(id, { success, options });
    return id;
  }
  clearWatch(id: number) {
    this.cleared.push(id);
    this.watches.delete(id);
  }
  getCurrentPosition(success: PositionCallback, error?: PositionErrorCallback | null) {
    if (this.silent) return;
    if (this.denied) error?.({ code: 1, PERMISSION_DENIED: 1, message: 'denied' } as GeolocationPositionError);
    else success(this.position(45, 11, null));
  }
  position(lat: number, lon: number, alt: number | null, t = Date.now()) {
    return { coords: { latitude: lat, longitude: lon, altitude: alt }, timestamp: t } as GeolocationPosition;
  }
  fix(lat: number, lon: number, alt: number | null) {
    for (const w of this.watches.values()) w.success(this.position(lat, lon, alt));
  }
}

class FakeWakeLock {
  held = 0;
  requests: string[] = [];
  async request(type: string) {
    this.requests.push(type);
    this.held++;
    const lock = {
      released: false,
      release: async () => {
        if (!lock.released) this.held--;
        lock.released = true;
      },
    };
    return lock;
  }
}

let geo: FakeGeolocation;
let wakeLock: FakeWakeLock;
beforeEach(() => {
  geo = new FakeGeolocation();
  wakeLock = new FakeWakeLock();
  Object.defineProperty(navigator, 'geolocation', { value: geo, configurable: true });
  Object.defineProperty(navigator, 'wakeLock', { value: wakeLock, configurable: true });
});
afterEach(() => {
  closeRig();
  delete (navigator as { geolocation?: unknown }).geolocation;
  delete (navigator as { wakeLock?: unknown }).wakeLock;
});

const hex = (b?: Uint8Array) => Buffer.from(b ?? []).toString('hex');

async function connected(profile: string, name?: string) {
  const r = await rig({ instrument: profile });
  await r.m.ble.connectBleDevice(r.ins!.address, name ?? r.ins!.profile.name ?? 'x', -58);
  return r;
}

describe('start and stop records', () => {
  it.each([
    ['tarn-0.6.35', 'TARN-0042', 9, false],
    ['tarn-0.6.36', 'TARN-0042', 14, false],
    ['cuvelo-0.6.36', 'Cuvelo', 9, false],
    ['mireo-0.6.36', 'Mireo-7', 14, true],
  ] as const)('%s (%s) writes a %i-byte record to 0x5430, with response: %s', async (profile, name, length, withResponse) => {
    const r = await connected(profile, name);
    r.state().setAcquisitionParams({ intervalMs: 2000, mfcSetpoint: 700, gssFilter: 32, setGssZero: false, gssZeroFallback: 400 });
    expect(await r.m.acquisition.startAcquisition()).toBe(true);
    await advance(3000);
    expect(await r.m.acquisition.stopAcquisition()).toBe(true);
    const [start, stop] = r.ins!.record.writes('5430');
    expect(start.bytes).toHaveLength(length);
    expect(start.withResponse).toBe(withResponse);
    expect(start.decoded).toEqual({
      start: true, intervalMs: 2000, mfcSetpoint: 700,
      ...(length === 14 ? { gss: { filter: 32, setZero: false, zeroFallback: 400 } } : {}),
    });
    expect(hex(stop.bytes)).toBe('00'.repeat(length));
    expect(stop.withResponse).toBe(withResponse);
    expect(r.ins!.acquisitions).toHaveLength(1);
    expect(r.ins!.mode).toBe('paused');
    expect(r.ins!.record.protocolErrors()).toEqual([]);
  });

  it('firmware 0.4.x starts with three writes with response and stops with the run flag', async () => {
    const r = await connected('tarn-0.4.16');
    expect(await r.m.acquisition.startAcquisition()).toBe(true);
    await advance(1500);
    expect(await r.m.acquisition.stopAcquisition()).toBe(true);
    const writes = r.ins!.record.of('write').filter((w) => ['5331', '5327', '5330'].includes(w.char!));
    expect(writes.map((w) => [w.char, hex(w.bytes), w.withResponse])).toEqual([
      ['5331', 'e8030000', true],
      ['5327', '20030000', true],
      ['5330', '01', true],
      ['5330', '00', true],
    ]);
    expect(r.ins!.record.writes('5430')).toEqual([]);
    expect(r.ins!.record.protocolErrors()).toEqual([]);
  });

  it('a refused start answers false: series empty, no positions, no keep-awake', async () => {
    const r = await connected('tarn-0.9.0');
    r.state().appendSensorPoints({ '53a4': 1 }, 1);
    // The start is written without response, which the peer cannot refuse: the host rejects it.
    r.host.handle('ble_write', () => {
      throw 'GATT error: unlikely error';
    });
    expect(await r.m.acquisition.startAcquisition()).toBe(false);
    await advance(5000);
    expect(r.state().acquisitionSeries).toEqual({});
    expect(r.state().gpsPoints).toEqual([]);
    expect(geo.watches.size).toBe(0);
    expect(wakeLock.requests).toEqual([]);
  });
});

describe('a manual acquisition', () => {
  it('records the peer\'s 1 ppm/s ramp as a series of slope 1.0 with times rounded to 0.1 s', async () => {
    const profile = namedProfile('tarn-0.9.0');
    profile.groups[0].streams[3].gen = { kind: 'ramp', start: 420, perSec: 1 };
    const r = await rig({ instrument: profile });
    await r.m.ble.connectBleDevice(profile.address, 'TARN-0042', -58);
    r.state().setAcquisitionParams({ intervalMs: 1000, mfcSetpoint: 800, gssFilter: 64, setGssZero: true, gssZeroFallback: 417 });
    expect(await r.m.acquisition.startAcquisition()).toBe(true);
    await advance(60_300);
    await r.m.acquisition.stopAcquisition();
    const series = r.state().acquisitionSeries['53a4'];
    expect(series.length).toBeGreaterThanOrEqual(60);
    expect(linReg(series).slope).toBeGreaterThan(0.99);
    expect(linReg(series).slope).toBeLessThan(1.01);
    for (const s of series) expect(Math.round(s.t * 10) / 10).toBe(s.t);
    // The monitors were re-armed with the start: the stream groups notify.
    expect(r.ins!.notifying('5201')).toBe(true);
    // Stopping keeps the series.
    await advance(6000);
    expect(r.state().acquisitionSeries['53a4']).toBe(series);
  });
});

describe('the unsaved guard', () => {
  it('asks before discarding; Cancel keeps the series, Continue starts', async () => {
    const r = await connected('tarn-0.9.0');
    r.state().appendSensorPoints({ '53a4': 400 }, 1);
    const series = r.state().acquisitionSeries;
    let runs = 0;
    r.m.acquisition.guardUnsavedThenStart(() => {
      runs++;
    });
    const confirm = r.state().confirm!;
    expect(confirm).toMatchObject({
      title: 'Attention',
      message: 'The current acquisition has not been saved. Starting a new one will discard it. Continue?',
      confirmLabel: 'Continue',
      cancelLabel: 'Cancel',
      destructive: true,
    });
    confirm.onCancel?.();
    r.state().dismissConfirm();
    expect(runs).toBe(0);
    expect(r.state().acquisitionSeries).toBe(series);

    r.m.acquisition.guardUnsavedThenStart(() => r.m.acquisition.startAcquisition().then(() => undefined));
    await r.state().confirm!.onConfirm();
    expect(r.state().acquisitionSeries).toEqual({});
    expect(r.ins!.acquisitions).toHaveLength(1);
  });

  it('runs at once when nothing is unsaved', async () => {
    const { m } = await rig({ instrument: null });
    let runs = 0;
    m.acquisition.guardUnsavedThenStart(() => {
      runs++;
    });
    expect(runs).toBe(1);
    expect(m.store.useStore.getState().confirm).toBeNull();
  });
});

describe('keep-awake', () => {
  it('an acquisition holds its tag through the host and the stop releases it', async () => {
    const r = await connected('tarn-0.9.0');
    const held = new Set<string>();
    r.host.handle('plugin:keep-awake|activate', (a) => void held.add(String(a.tag)));
    r.host.handle('plugin:keep-awake|deactivate', (a) => void held.delete(String(a.tag)));
    const keepAwakeCalls = () => r.host.calls.filter((c) => c.cmd.startsWith('plugin:keep-awake|')).map((c) => [c.cmd, c.args]);

    expect(await r.m.acquisition.startAcquisition()).toBe(true);
    expect([...held]).toEqual(['sluice-acquisition']);
    expect(r.m.keepAwake.isKeepAwakeActive('sluice-acquisition')).toBe(true);
    await r.m.acquisition.stopAcquisition();
    expect(held.size).toBe(0);
    expect(keepAwakeCalls()).toEqual([
      ['plugin:keep-awake|activate', { tag: 'sluice-acquisition' }],
      ['plugin:keep-awake|deactivate', { tag: 'sluice-acquisition' }],
    ]);
    // The host answered: the web view's wake lock was not needed.
    expect(wakeLock.requests).toEqual([]);
  });

  it('a start that fails over the link leaves keep-awake off', async () => {
    const r = await connected('tarn-0.9.0');
    r.host.handle('plugin:keep-awake|activate', () => null);
    r.ins!.faults.add({ op: 'write', char: '5430', refuse: 'write refused' });
    expect(await r.m.acquisition.startAcquisition()).toBe(false);
    expect(r.host.calls.some((c) => c.cmd.startsWith('plugin:keep-awake|'))).toBe(false);
    expect(r.m.keepAwake.isKeepAwakeActive('sluice-acquisition')).toBe(false);
  });

  it('a host without the service leaves the acquisition to the web view\'s wake lock', async () => {
    const r = await connected('tarn-0.9.0');
    await r.m.acquisition.startAcquisition();
    expect(wakeLock.held).toBe(1);
    await r.m.acquisition.stopAcquisition();
    expect(wakeLock.held).toBe(0);
  });
});

describe('positions', () => {
  it('in portable mode records the position every interval, altitude 0 when unknown', async () => {
    const r = await connected('tarn-0.9.0');
    r.state().setAcquisitionParams({ intervalMs: 2000, mfcSetpoint: 800, gssFilter: 64, setGssZero: true, gssZeroFallback: 417 });
    await r.m.acquisition.startAcquisition();
    const [watch] = geo.watches.values();
    expect(watch.options).toMatchObject({ enableHighAccuracy: true, maximumAge: 0 });
    await advance(2000); // no fix yet: the tick is skipped
    expect(r.state().gpsPoints).toEqual([]);
    geo.fix(45.1, 11.2, null);
    await advance(2000);
    geo.fix(45.2, 11.3, 120);
    await advance(2000);
    expect(r.state().gpsPoints).toEqual([
      { t: 4, lat: 45.1, lon: 11.2, alt: 0 },
      { t: 6, lat: 45.2, lon: 11.3, alt: 120 },
    ]);
    await r.m.acquisition.stopAcquisition();
    expect(geo.watches.size).toBe(0);
    await advance(4000);
    expect(r.state().gpsPoints).toHaveLength(2);
  });

  it('a GLO fix is used while at most 5000 ms old, then the computer\'s', async () => {
    const r = await connected('tarn-0.9.0');
    r.state().setAcquisitionParams({ intervalMs: 1000, mfcSetpoint: 800, gssFilter: 64, setGssZero: true, gssZeroFallback: 417 });
    await r.m.acquisition.startAcquisition();
    geo.fix(1, 1, 1);
    r.state().setGloConnected(true);
    r.state().setGloLastFix({ lat: 9, lon: 9, alt: 9, tMs: Date.now() + 1000 });
    await advance(5000); // ticks at 1 … 5 s: the GLO fix is 0 … 4 s old
    await advance(2000); // 5 s, then 6 s old
    expect(r.state().gpsPoints.map((p) => p.lat)).toEqual([9, 9, 9, 9, 9, 9, 1]);
  });

  it('not in fixed mode', async () => {
    const r = await connected('tarn-fixed-0.7.0');
    await r.m.acquisition.startAcquisition();
    expect(geo.watches.size).toBe(0);
    geo.fix(1, 1, 1);
    await advance(5000);
    expect(r.state().gpsPoints).toEqual([]);
  });

  it.each([
    [true, null, 4000, 'glo'],
    [true, null, 5000, 'glo'],
    [true, null, 6000, 'phone'],
    [false, null, 1000, 'phone'],
  ] as const)('chooseFix: GLO connected %s, age %i ms → %s', (connectedGlo, _x, age, which) => {
    const now = 1_000_000;
    const glo = { lat: 1, lon: 1, alt: null, tMs: now - age };
    const phone = { lat: 2, lon: 2, alt: null, tMs: now };
    expect(chooseFix(connectedGlo, glo, phone, now)).toBe(which === 'glo' ? glo : phone);
  });

  it('computeGeoStats: population standard deviation', () => {
    expect(computeGeoStats([])).toBeNull();
    const one = computeGeoStats([{ t: 0, lat: 45, lon: 11, alt: 100 }])!;
    expect(one).toEqual({
      count: 1,
      lat: { mean: 45, min: 45, max: 45, stdDev: 0 },
      lon: { mean: 11, min: 11, max: 11, stdDev: 0 },
      alt: { mean: 100, min: 100, max: 100, stdDev: 0 },
    });
    const two = computeGeoStats([{ t: 0, lat: 0, lon: 0, alt: 0 }, { t: 1, lat: 2, lon: 2, alt: 2 }])!;
    expect(two.lat).toEqual({ mean: 1, min: 0, max: 2, stdDev: 1 });
  });

  it('the permission answer: granted, refused, no position service', async () => {
    const { m } = await rig({ instrument: null });
    expect(await m.positions.requestGeoPermission()).toBe(true);
    geo.denied = true;
    expect(await m.positions.requestGeoPermission()).toBe(false);
    delete (navigator as { geolocation?: unknown }).geolocation;
    expect(await m.positions.requestGeoPermission()).toBe(false);
  });

  it('phoneFixProvider: a new start replaces the watch, a stop clears it, stale watches deliver nothing', async () => {
    const { m } = await rig({ instrument: null });
    const seen: number[] = [];
    const provider = m.positions.phoneFixProvider;
    provider.start((f) => seen.push(f.lat));
    const [first] = geo.watches.entries().next().value!;
    provider.start((f) => seen.push(f.lat * 10));
    expect(geo.cleared).toContain(first);
    geo.fix(1, 0, null);
    provider.stop();
    expect(geo.watches.size).toBe(0);
    geo.fix(2, 0, null);
    await settle();
    expect(seen).toEqual([10]);
  });
});

describe('the link under faults during an acquisition', () => {
  const rampProfile = () => {
    const profile = namedProfile('tarn-0.9.0');
    profile.groups[0].streams[3].gen = { kind: 'ramp', start: 420, perSec: 1 };
    return profile;
  };

  it('a re-subscribe that takes 500 ms loses no mode change: the 1 ppm/s ramp is recorded with slope 1.0', async () => {
    const r = await rig({ instrument: rampProfile() });
    await r.m.ble.connectBleDevice(r.ins!.address, 'TARN-0042', -58);
    // Every subscription from now on takes 500 ms; the instrument acquires 300 ms after the start record.
    r.ins!.faults.add({ op: 'subscribe', delayMs: 500 });
    const started = r.m.acquisition.startAcquisition();
    await advance(60_300);
    expect(await started).toBe(true);
    expect(r.state().sensorMode).toBe('acquiring');
    await r.m.acquisition.stopAcquisition();
    const series = r.state().acquisitionSeries['53a4'];
    expect(series.length).toBeGreaterThanOrEqual(55);
    expect(linReg(series).slope).toBeCloseTo(1, 2);
    expect(Math.abs(linReg(series).slope - 1)).toBeLessThanOrEqual(0.01);
    // The mode characteristic was never switched off on the way.
    expect(r.ins!.record.of('notifySwitch').filter((e) => e.char === '5315' && !e.on)).toEqual([]);
  });

  it.each([
    ['its own 0.8 L/min at 800 sccm', { kind: 'flow' } as const, false],
    ['1.1 L/min at 800 sccm', { kind: 'const', value: 1.1 } as const, true],
  ])('the flow stream reports %s: low flow %s', async (_label, gen, warned) => {
    const profile = namedProfile('tarn-0.9.0');
    profile.groups[0].streams[0].gen = gen;
    const r = await rig({ instrument: profile });
    await r.m.ble.connectBleDevice(r.ins!.address, 'TARN-0042', -58);
    r.state().setAcquisitionParams({ intervalMs: 1000, mfcSetpoint: 800, gssFilter: 64, setGssZero: true, gssZeroFallback: 417 });
    expect(await r.m.acquisition.startAcquisition()).toBe(true);
    await advance(10_300);
    expect(r.state().sensors.find((x) => x.id === '53a1')!.unit).toBe('L/min');
    expect(r.state().acquisitionSeries['53a1'].length).toBeGreaterThanOrEqual(5);
    expect(liveWarnings(r.state().sensors, r.state().mfcBadFlow).lowFlow).toBe(warned);
  });

  it('Give up ends the positions and keep-awake: nothing lands in the series afterwards', async () => {
    const r = await rig({ instrument: 'tarn-0.9.0' });
    const held = new Set<string>();
    r.host.handle('plugin:keep-awake|activate', (a) => void held.add(String(a.tag)));
    r.host.handle('plugin:keep-awake|deactivate', (a) => void held.delete(String(a.tag)));
    await r.m.ble.connectBleDevice(r.ins!.address, 'TARN-0042', -58);
    expect(await r.m.acquisition.startAcquisition()).toBe(true);
    geo.fix(45, 11, 100);
    await advance(5000);
    expect(r.state().gpsPoints.length).toBeGreaterThan(0);
    expect([...held]).toEqual(['sluice-acquisition']);

    r.ins!.powerOff();
    await advance(3000);
    expect(r.state().reconnect.instrument).toBe('TARN-0042');
    // The link is down but a reconnect may still bring the acquisition back: its side effects stay on.
    expect([...held]).toEqual(['sluice-acquisition']);
    r.m.reconnect.abortReconnect('instrument');
    await advance(1000);
    const points = r.state().gpsPoints.length;
    geo.fix(45.1, 11.1, 100);
    await advance(30_000);
    expect(r.state().gpsPoints).toHaveLength(points);
    expect(geo.watches.size).toBe(0);
    expect(held.size).toBe(0);
    expect(r.m.keepAwake.isKeepAwakeActive('sluice-acquisition')).toBe(false);
  });

  it('a position service that never answers does not hold the start: the record goes out within 1 s', async () => {
    const r = await rig({ instrument: 'tarn-0.9.0' });
    await r.m.ble.connectBleDevice(r.ins!.address, 'TARN-0042', -58);
    geo.silent = true;
    const pressed = Date.now();
    const started = r.m.acquisition.startAcquisition();
    await advance(1000);
    const [start] = r.ins!.record.writes('5430');
    expect(start).toBeDefined();
    expect(start.t - pressed).toBeLessThan(1000);
    // The acquisition's time origin is the moment the record went, not the end of a wait for a fix.
    expect(start.t - r.state().acquisitionStartMs).toBeLessThan(1000);
    expect(r.state().acquisitionStartMs).toBeGreaterThanOrEqual(pressed);
    expect(await started).toBe(true);
  });
});
