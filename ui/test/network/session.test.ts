import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import {
  connectNetworkDevice,
  disconnectNetworkDevice,
  startNetworkAcquisition,
  stopNetworkAcquisition,
  wsNextCycle,
  wsRefreshSensors,
  wsReset,
  wsScanSensors,
  wsToggleSensorMonitor,
} from '@/lib/instrument/network';
import { startAcquisition } from '@/lib/instrument/acquisition';
import { isKeepAwakeActive } from '@/lib/instrument/keepAwake';
import { beginSensorScanSession, closeSensorScanSession } from '@/lib/instrument/sensorScan';
import { abortReconnect, isReconnecting } from '@/lib/reconnect';
import { useStore } from '@/lib/store';
import { endNetworkInstrument, FAKE_TIMERS, letTrafficRun, startNetworkPeer, until, useNodeWebSocket, type NetworkPeer } from './peer';

const initialState = useStore.getState();
let peers: NetworkPeer[] = [];

async function peer(profile: Parameters<typeof startNetworkPeer>[0] = {}) {
  const p = await startNetworkPeer(profile);
  peers.push(p);
  return p;
}

const store = () => useStore.getState();
const codes = (p: NetworkPeer) => p.requests().map((r) => r.c);

beforeEach(() => {
  useNodeWebSocket();
  useStore.setState(initialState, true);
});

afterEach(async () => {
  await endNetworkInstrument();
  vi.useRealTimers();
  for (const p of peers) await p.close();
  peers = [];
  closeSensorScanSession();
  vi.unstubAllGlobals();
});

describe('connectNetworkDevice', () => {
  it('runs the connect sequence in order and fills the store as a "wifi" TARN', async () => {
    const p = await peer();
    const before = Date.now();
    await connectNetworkDevice(p.host);
    expect(codes(p).slice(0, 6)).toEqual([11, 1, 12, 43, 24, 15]);
    await until(() => store().instrument?.batteryPct);

    const s = store();
    expect(s.instrument).toEqual({
      name: 'TARN-0042',
      model: 'TARN',
      fwVersion: '0.7.3',
      batteryPct: 12.6,
      operatingMode: 0,
      samplingPoint: 'P-01',
      connection: 'wifi',
      rssi: 0,
      address: p.host,
      uptime: 0,
    });
    expect(s.connecting).toBe(false);
    expect(s.sensorMode).toBe('paused');
    expect(s.sensors.map((x) => x.id)).toEqual(['53a1', '53a2', '53a4', '53a7', '53a9', '53a8', '53c9', '53af', '53d0']);
    expect(s.sensors.find((x) => x.id === '53af')).toMatchObject({ name: 'CH₄', unit: 'ppm', kind: 'flux' });
    expect(s.recentDevices[0]).toMatchObject({ id: p.host, name: 'TARN-0042', kind: 'mdns', address: p.host, samplingPoint: 'P-01' });
    expect(s.cycleNextTime).toBeNull();

    // SetTime: [floor(s / 65536), s mod 65536] of the current second; the battery request is sent too.
    const setTime = p.requests().find((r) => r.c === 10)!;
    const [hi, lo] = setTime.v as [number, number];
    const seconds = hi * 65536 + lo;
    expect(lo).toBeLessThan(65536);
    expect(seconds).toBeGreaterThanOrEqual(Math.round(before / 1000));
    expect(seconds).toBeLessThanOrEqual(Math.round(Date.now() / 1000));
    expect(codes(p)).toContain(17);
    expect(p.instrument.record.protocolErrors()).toEqual([]);
  });

  it('in fixed mode reads the next cycle (two numbers → high × 65536 + low) and the cycle duration', async () => {
    const p = await peer({ operatingMode: 1, wsNextCycleAsPair: true, config: { v0: 20, v1: 5, v2: 90 } });
    await connectNetworkDevice(p.host);
    const next = p.instrument.nextCycleStart();
    expect(next).toBeGreaterThan(65536);
    expect(store().cycleNextTime).toBe(next);
    expect(store().cycleDurationSec).toBe(20 + 2 * 5 + 90);
    expect(store().instrument?.operatingMode).toBe(1);
    expect(await wsNextCycle()).toBe(next);
    // SetTime and the battery request go out before the next cycle is asked for; the voltage that answers
    // during that wait still reaches the stored instrument.
    expect(codes(p).slice(0, 9)).toEqual([11, 1, 12, 43, 24, 15, 10, 17, 16]);
    await until(() => store().instrument?.batteryPct === p.instrument.readings().find(([id]) => id === '53a2')?.[1]);
  });

  it('a mode push in fixed mode stores the mode and asks for the next cycle again; the series stay', async () => {
    const p = await peer({ operatingMode: 1, config: { v0: 1, v1: 1, v2: 1 } });
    await connectNetworkDevice(p.host);
    store().appendSensorPoints({ '53a4': 420 }, 1);
    store().setCycleNextTime(null);
    const asked = codes(p).filter((c) => c === 16).length;
    p.instrument.startCycleNow();
    await until(() => store().sensorMode === 'warmUp');
    await until(() => codes(p).filter((c) => c === 16).length > asked);
    await until(() => store().cycleNextTime === p.instrument.nextCycleStart());
    expect(store().acquisitionSeries['53a4']).toHaveLength(1);
  });

  it.each([
    ['0.7.3', [10, 4], ['startAcquisition', 'acquiring']],
    ['0.4.16', [4], ['acquiring']],
  ] as const)('on %s the mode pushes %j are taken by the mode table: %j', async (firmware, pushed, seen) => {
    const p = await peer({ firmware });
    await connectNetworkDevice(p.host);
    const modes: string[] = [];
    const stop = useStore.subscribe((s, prev) => {
      if (s.sensorMode !== prev.sensorMode) modes.push(s.sensorMode);
    });
    expect(await startNetworkAcquisition(500, 800, { filter: 64, setZero: true, zeroFallback: 417 })).toBe(true);
    await until(() => store().sensorMode === 'acquiring');
    await until(() => store().acquisitionSeries['53a4']?.length);
    stop();
    expect(modes).toEqual(seen);
    const cs = p.instrument.record.wsOut().filter((m) => (m as { u?: string }).u === 'cs').map((m) => (m as { v: number }).v);
    expect(cs).toEqual(pushed);
  });

  it('starts and stops a manual acquisition with the ManualSampling keys; frames join the series only while acquiring', async () => {
    const p = await peer({ firmware: '0.6.36' });
    await connectNetworkDevice(p.host);
    store().resetAcquisition();
    expect(await startNetworkAcquisition(100, 700, { filter: 32, setZero: false, zeroFallback: 400 })).toBe(true);
    expect(p.requests().find((r) => r.c === 30)).toEqual({ c: 30, v: true, s: 700, i: 100, f: 32, sz: false, z: 400 });
    expect(p.instrument.acquisitions[0]).toMatchObject({
      intervalMs: 100,
      mfcSetpoint: 700,
      gss: { filter: 32, setZero: false, zeroFallback: 400 },
    });
    await until(() => (store().acquisitionSeries['53a4']?.length ?? 0) >= 3);
    expect(store().sensorMode).toBe('acquiring');
    // Every stream of the frame is appended, 53a3 included; the series never hold NaN.
    expect(Object.keys(store().acquisitionSeries).sort()).toEqual(
      ['53a1', '53a2', '53a3', '53a4', '53a7', '53a8', '53a9', '53af', '53c9', '53d0'].sort(),
    );
    expect(store().sensors.find((x) => x.id === '53a4')?.value).toBeGreaterThanOrEqual(420);

    expect(await stopNetworkAcquisition()).toBe(true);
    expect(p.requests().filter((r) => r.c === 30).at(-1)).toEqual({ c: 30, v: false });
    await until(() => store().sensorMode === 'paused');
    const length = store().acquisitionSeries['53a4'].length;
    await letTrafficRun(300);
    expect(store().acquisitionSeries['53a4']).toHaveLength(length);
    expect(p.instrument.record.protocolErrors()).toEqual([]);
  });

  it('value pushes as JSON update the sensor; outside acquiring the series stay empty', async () => {
    const p = await peer({ wsValues: 'json' });
    await connectNetworkDevice(p.host);
    expect(await wsToggleSensorMonitor()).toBe(true);
    await until(() => store().sensorMode === 'liveData');
    await until(() => Math.abs((store().sensors.find((x) => x.id === '53a7')?.value ?? 0) - 1013.2) < 1e-3);
    expect(store().acquisitionSeries).toEqual({});
    expect(await wsToggleSensorMonitor()).toBe(true);
  });

  it('a sensor scan follows the debug pushes and, when it ends, reloads the streams', async () => {
    const p = await peer({ sensorScan: [{ name: 'CO2 sensor', found: true }, { name: 'H2S sensor', found: false }] });
    await connectNetworkDevice(p.host);
    const dimensionRequests = codes(p).filter((c) => c === 24).length;
    beginSensorScanSession();
    expect(await wsScanSensors()).toBe(true);
    await until(() => !store().sensorScanRunning);
    expect(store().sensorScanItems).toEqual([
      { name: 'CO2 sensor', status: 'found' },
      { name: 'H2S sensor', status: 'notFound' },
    ]);
    await until(() => codes(p).filter((c) => c === 24).length === dimensionRequests + 1);
  });

  it('wsRefreshSensors replaces the streams; without a connection every request answers null or false', async () => {
    const p = await peer();
    await connectNetworkDevice(p.host);
    store().setSensors([]);
    expect(await wsRefreshSensors()).toBe(true);
    expect(store().sensors).toHaveLength(9);
    await disconnectNetworkDevice();
    expect(await wsRefreshSensors()).toBe(false);
    expect(await wsNextCycle()).toBeNull();
    expect(await startNetworkAcquisition(1000, 800, { filter: 64, setZero: true, zeroFallback: 417 })).toBe(false);
    expect(await wsReset()).toBe(false);
  });

  it.each([
    ['0.7.2', false],
    ['0.7.3', true],
  ])('wsReset on %s: acknowledged only from 0.7.3', async (firmware, awaited) => {
    const p = await peer({ firmware });
    await connectNetworkDevice(p.host);
    p.instrument.faults.add({ op: 'ws', code: 40, delayMs: 200 });
    const started = performance.now();
    expect(await wsReset()).toBe(true);
    const took = performance.now() - started;
    if (awaited) expect(took).toBeGreaterThanOrEqual(150);
    else expect(took).toBeLessThan(100);
  });
});

describe('failures, drops and the reconnect road', () => {
  it('nothing listening: "Cannot connect to" and the URL, no reconnect', async () => {
    const p = await peer();
    await p.close();
    await expect(connectNetworkDevice(p.host)).rejects.toThrow(`Cannot connect to ${p.url}`);
    expect(isReconnecting('instrument')).toBe(false);
    expect(store().connecting).toBe(false);
  });

  it('a stalled handshake fails with "Cannot connect to ws://127.0.0.1:PORT" after 10 s, not before', async () => {
    const p = await peer();
    p.instrument.faults.stalledHandshake = true;
    vi.useFakeTimers(FAKE_TIMERS);
    let outcome: unknown = 'pending';
    const attempt = connectNetworkDevice(p.host).then(
      () => (outcome = 'connected'),
      (e: Error) => (outcome = e.message),
    );
    await until(() => p.instrument.record.of('wsRefused').length > 0);
    await vi.advanceTimersByTimeAsync(9900);
    await letTrafficRun(20);
    expect(outcome).toBe('pending');
    await vi.advanceTimersByTimeAsync(100);
    await attempt;
    expect(outcome).toBe(`Cannot connect to ws://127.0.0.1:${p.port}`);
  });

  it('no firmware version: the call resolves and the reconnect controller keeps trying until it connects', async () => {
    const p = await peer();
    p.instrument.faults.add({ op: 'ws', code: 11, refuse: true, times: 2 });
    await connectNetworkDevice(p.host);
    expect(store().instrument).toBeNull();
    expect(store().reconnect.instrument).toBe(p.host);
    await until(() => store().instrument !== null, 5000);
    expect(store().reconnect.instrument).toBeNull();
    expect(codes(p).filter((c) => c === 11)).toHaveLength(3);
  });

  it('a drop keeps an unsaved series, reconnects to the same host under the instrument name', async () => {
    const p = await peer();
    await connectNetworkDevice(p.host);
    store().appendSensorPoints({ '53a4': 421 }, 0.5);
    const opened = p.instrument.record.of('wsOpen').length;
    p.server.dropAll();
    await until(() => store().reconnect.instrument === 'TARN-0042');
    expect(store().acquisitionSeries['53a4']).toHaveLength(1);
    await until(() => store().instrument !== null && store().reconnect.instrument === null, 5000);
    expect(p.instrument.record.of('wsOpen').length).toBe(opened + 1);
  });

  it.each([
    ['refused', { refuse: true }],
    ['lost after its 10 s', { drop: true }],
  ])('a reconnect whose GetDimensions is %s keeps the unsaved acquisition\'s streams', async (_label, fault) => {
    const p = await peer();
    await connectNetworkDevice(p.host);
    const streams = store().sensors;
    store().appendSensorPoints({ '53a4': 421, '53af': 2.1 }, 0.5);
    p.instrument.faults.add({ op: 'ws', code: 24, times: 1, ...fault });
    vi.useFakeTimers(FAKE_TIMERS);
    p.server.dropAll();
    await until(() => store().reconnect.instrument === 'TARN-0042');
    for (let t = 0; t < 60 && store().reconnect.instrument !== null; t++) {
      await vi.advanceTimersByTimeAsync(500);
      await letTrafficRun(10);
    }
    expect(store().instrument?.name).toBe('TARN-0042');
    expect(codes(p).filter((c) => c === 24)).toHaveLength(2);
    expect(store().sensors.map((x) => x.id)).toEqual(streams.map((x) => x.id));
    expect(store().acquisitionSeries['53a4']).toHaveLength(1);
  });

  // The Live screen offers Save while the instrument is away, where the acquisition may still be going on.
  it.each([
    ['a manual acquisition', {}, () => startAcquisition().then((started) => expect(started).toBe(true))],
    [
      'a fixed cycle',
      { operatingMode: 1 as const, liveIntervalMs: 100, config: { v0: 0, v1: 0, v2: 60 } },
      (p: NetworkPeer) => p.instrument.startCycleNow(),
    ],
  ])('a save made while the link is down, %s going on after the reconnect: the later samples are a new unsaved acquisition', async (_label, profile, begin) => {
    const p = await peer(profile);
    store().setAcquisitionParams({ intervalMs: 100, mfcSetpoint: 800, gssFilter: 64, setGssZero: true, gssZeroFallback: 417 });
    await connectNetworkDevice(p.host);
    await begin(p);
    await until(() => (store().acquisitionSeries['53a4']?.length ?? 0) >= 2);
    p.server.dropAll();
    await until(() => store().reconnect.instrument === 'TARN-0042');
    store().setSaveModalDone(); // what a successful save does
    const savedAt = Date.now();
    // Until a new acquisition holds two readings of the stream (never, while they join the saved one).
    await until(() => !store().acquisitionSaved && (store().acquisitionSeries['53a4']?.length ?? 0) >= 2, 5000);

    const s = store();
    const later = s.acquisitionSeries['53a4'];
    expect(s.acquireStartMs!).toBeGreaterThanOrEqual(savedAt);
    // It begins with its first sample, of whichever stream; none of the saved ones is in it.
    expect(Math.min(...Object.values(s.acquisitionSeries).map((x) => x[0].t))).toBe(0);
    expect(later[0].t).toBeLessThan(1);
  });

  it('a drop during the connection\'s last requests: the retry it starts keeps the connecting flag, and the first attempt says no failure', async () => {
    const p = await peer();
    // SystemStatus, the last request, is never answered; the socket drops while the connection waits for it.
    p.instrument.faults.add({ op: 'ws', code: 15, drop: true, times: 1 });
    const outcome = connectNetworkDevice(p.host).then(
      () => 'resolved',
      (e: unknown) => `rejected: ${String(e)}`,
    );
    await until(() => codes(p).includes(15));
    // Every change of the connecting flag from the drop on, with whether the retry had connected by then.
    const flagChanges: Array<{ connecting: boolean; connected: boolean }> = [];
    const unsubscribe = useStore.subscribe((s, before) => {
      if (s.connecting !== before.connecting) flagChanges.push({ connecting: s.connecting, connected: s.instrument !== null });
    });
    p.server.dropAll();
    await until(() => store().instrument !== null && store().reconnect.instrument === null, 5000);
    await letTrafficRun(100);
    unsubscribe();
    expect(p.instrument.record.of('wsOpen')).toHaveLength(2);
    expect(p.instrument.record.of('wsClose')).toHaveLength(1);
    expect(flagChanges).toEqual([{ connecting: false, connected: true }]);
    expect(await outcome).toBe('resolved');
  });

  it('disconnectNetworkDevice closes the socket without a reconnect and clears the store', async () => {
    const p = await peer();
    await connectNetworkDevice(p.host);
    await disconnectNetworkDevice();
    await until(() => p.instrument.record.of('wsClose').length === 1);
    await letTrafficRun(100);
    expect(isReconnecting('instrument')).toBe(false);
    expect(store().instrument).toBeNull();
  });

  it('a second connect closes the first connection without a reconnect; only the second stays', async () => {
    const a = await peer();
    const b = await peer({ name: 'TARN-0099' });
    await connectNetworkDevice(a.host);
    await connectNetworkDevice(b.host);
    await until(() => a.instrument.record.of('wsClose').length === 1);
    await letTrafficRun(100);
    expect(isReconnecting('instrument')).toBe(false);
    expect(store().instrument?.name).toBe('TARN-0099');
  });

  it('giving up while an attempt waits for its replies leaves no connection and no new reconnect', async () => {
    const p = await peer();
    await connectNetworkDevice(p.host);
    p.instrument.faults.add({ op: 'ws', code: 11, drop: true });
    p.server.dropAll();
    await until(() => codes(p).filter((c) => c === 11).length === 2);
    abortReconnect('instrument');
    await until(() => !isReconnecting('instrument'));
    await letTrafficRun(100);
    expect(isReconnecting('instrument')).toBe(false);
    expect(store().instrument).toBeNull();
    expect(p.instrument.record.of('wsClose').length).toBe(p.instrument.record.of('wsOpen').length);
  });

  it('keep-awake holds through the reconnect of a running acquisition and ends with Give up', async () => {
    const p = await peer();
    await connectNetworkDevice(p.host);
    expect(await startAcquisition()).toBe(true);
    expect(isKeepAwakeActive('sluice-acquisition')).toBe(true);
    p.instrument.faults.add({ op: 'ws', code: 11, drop: true });
    p.server.dropAll();
    await until(() => codes(p).filter((c) => c === 11).length === 2);
    expect(isKeepAwakeActive('sluice-acquisition')).toBe(true);
    abortReconnect('instrument');
    await until(() => !isReconnecting('instrument'));
    await until(() => !isKeepAwakeActive('sluice-acquisition'));
  });
});

describe('liveness watch', () => {
  it('on 0.6.x no probe is ever sent, however long the instrument stays silent', async () => {
    const p = await peer({ firmware: '0.6.36' });
    vi.useFakeTimers(FAKE_TIMERS);
    await connectNetworkDevice(p.host);
    await until(() => store().instrument?.batteryPct);
    p.instrument.faults.silent = true;
    const sent = p.requests().length;
    for (let t = 0; t < 30; t++) {
      await vi.advanceTimersByTimeAsync(1000);
      await letTrafficRun(5);
    }
    expect(p.requests().length).toBe(sent);
    expect(store().instrument).not.toBeNull();
  });

  it('on 0.7.0 a silent socket is closed 16 to 20 s after its last message, then the reconnect connects', async () => {
    const p = await peer({ firmware: '0.7.0' });
    vi.useFakeTimers(FAKE_TIMERS);
    await connectNetworkDevice(p.host);
    await until(() => store().instrument?.batteryPct);
    p.instrument.faults.silent = true;
    const lastMessage = Date.now();
    const sent = p.requests().length;
    let droppedAfter: number | null = null;
    for (let t = 0; t < 40 && droppedAfter === null; t++) {
      await vi.advanceTimersByTimeAsync(500);
      await letTrafficRun(5);
      if (store().reconnect.instrument !== null) droppedAfter = Date.now() - lastMessage;
    }
    // The last message (the battery push) came after the watch's timer was set, so the first check still saw it;
    // then two probes, 4 s apart after the first one's 4-second wait.
    expect(droppedAfter).toBeGreaterThanOrEqual(19500);
    expect(droppedAfter).toBeLessThanOrEqual(20500);
    expect(p.requests().slice(sent).filter((r) => r.c === 15)).toHaveLength(2);
    await until(() => p.instrument.record.of('wsClose').length === 1);

    p.instrument.faults.silent = false;
    for (let t = 0; t < 80 && store().instrument === null; t++) {
      await vi.advanceTimersByTimeAsync(250);
      await letTrafficRun(20);
    }
    expect(store().instrument?.name).toBe('TARN-0042');
    expect(store().reconnect.instrument).toBeNull();
  });

  it('on 0.7.0 a connection that keeps talking is never probed', async () => {
    const p = await peer({ firmware: '0.7.0', liveIntervalMs: 1000 });
    vi.useFakeTimers(FAKE_TIMERS);
    await connectNetworkDevice(p.host);
    expect(await wsToggleSensorMonitor()).toBe(true);
    const sent = p.requests().length;
    for (let t = 0; t < 20; t++) {
      await vi.advanceTimersByTimeAsync(1000);
      await letTrafficRun(5);
    }
    expect(p.requests().slice(sent).filter((r) => r.c === 15)).toEqual([]);
    expect(store().instrument).not.toBeNull();
  });
});
