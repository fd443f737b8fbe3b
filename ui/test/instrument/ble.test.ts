import { afterEach, describe, expect, it, vi } from 'vitest';
import { advance, closeRig, namedProfile, rig, settle, START_MS, type InstrumentProfile } from './rig';

afterEach(closeRig);

const connect = async (r: Awaited<ReturnType<typeof rig>>, name = r.ins!.profile.name ?? 'x') => {
  await r.m.ble.connectBleDevice(r.ins!.address, name, -58);
};

describe('model and firmware detection', () => {
  const cases: Array<[string, InstrumentProfile, string, { model: string; fwVersion: string }, { reads7000: boolean }]> = [
    ['the name "Cuvelo" with 0x5308 absent', namedProfile('tarn-0.6.36', { overrides: { '5308': { kind: 'absent' } } }),
      'Cuvelo', { model: 'Cuvelo', fwVersion: '0.6.36' }, { reads7000: false }],
    ['model code 3 from 0x5308', namedProfile('cuvelo-0.6.36'), 'Cuvelo', { model: 'Cuvelo', fwVersion: '0.6.36' },
      { reads7000: false }],
    ['a 6-byte 0x7000 and "0.4.9" padded with NULs in 0x5311',
      namedProfile('tarn-0.4.9', { overrides: { '7000': { kind: 'short', length: 6 } } }), 'TARN-0042',
      { model: 'TARN', fwVersion: '0.4.9' }, { reads7000: true }],
    ['a Mireo by the 0x7000 block', namedProfile('mireo-0.6.36'), 'Mireo-7', { model: 'Mireo', fwVersion: '0.6.36' },
      { reads7000: true }],
    ['a Mireo by 0x5308 when 0x7000 is absent', namedProfile('mireo-0.6.36', { overrides: { '7000': { kind: 'absent' } } }),
      'Mireo-7', { model: 'Mireo', fwVersion: '0.6.36' }, { reads7000: true }],
    ['a TARN by the 0x7000 block', namedProfile('tarn-0.9.0'), 'TARN-0042', { model: 'TARN', fwVersion: '0.9.0' },
      { reads7000: true }],
  ];
  it.each(cases)('%s', async (_label, profile, name, expected, { reads7000 }) => {
    const r = await rig({ instrument: profile });
    await connect(r, name);
    expect(r.state().instrument).toMatchObject({ ...expected, name, connection: 'ble', address: profile.address });
    const asked7000 = r.host.calls.some((c) => c.cmd === 'ble_read' && String(c.args.characteristic).startsWith('00007000'));
    expect(asked7000).toBe(reads7000);
  });

  it('without any firmware version connects nothing, raises no error and keeps retrying until aborted', async () => {
    const profile = namedProfile('tarn-0.9.0', { overrides: { '7000': { kind: 'absent' }, '5311': { kind: 'empty' } } });
    const r = await rig({ instrument: profile });
    await expect(r.m.ble.connectBleDevice(profile.address, 'TARN-0042', -58)).resolves.toBeUndefined();
    expect(r.state().instrument).toBeNull();
    expect(r.state().reconnect.instrument).toBe('TARN-0042');
    // The first retry started at once and is connecting: the flag is its own, the first attempt leaves it set.
    expect(r.state().connecting).toBe(true);
    const before = r.ins!.record.of('connect').length;
    await advance(5000);
    expect(r.ins!.record.of('connect').length).toBeGreaterThan(before + 1);
    r.m.reconnect.abortReconnect('instrument');
    await advance(2000);
    expect(r.state().reconnect.instrument).toBeNull();
    expect(r.m.reconnect.isReconnecting('instrument')).toBe(false);
    expect(r.state().connecting).toBe(false);
  });

  it('rejects with the failing step and leaves the connecting flag clear', async () => {
    const profile = namedProfile('tarn-0.9.0');
    const r = await rig({ instrument: profile });
    r.ins!.refuseConnections = true;
    await expect(r.m.ble.connectBleDevice(profile.address, 'TARN-0042', -58)).rejects.toThrow(/unreachable/);
    expect(r.state().connecting).toBe(false);
    expect(r.state().reconnect.instrument).toBeNull();
  });
});

describe('what a connection fills in', () => {
  it('the instrument, its supply voltage, the clock and the recent device', async () => {
    const r = await rig();
    await connect(r);
    const s = r.state();
    expect(s.instrument).toEqual({
      name: 'TARN-0042', model: 'TARN', fwVersion: '0.9.0', batteryPct: expect.closeTo(12.6, 4), operatingMode: 0,
      samplingPoint: 'P-01', connection: 'ble', rssi: -58, address: r.ins!.address, uptime: 0,
    });
    expect(s.sensorMode).toBe('paused');
    expect(s.recentDevices[0]).toMatchObject({ id: r.ins!.address, kind: 'ble', samplingPoint: 'P-01', connectedAt: START_MS });
    const [clockWrite] = r.ins!.record.of('clock');
    expect(Math.abs(clockWrite.written! - START_MS)).toBeLessThanOrEqual(500);
    expect(r.ins!.record.writes('5310')[0].withResponse).toBe(true);
    expect(r.ins!.record.protocolErrors()).toEqual([]);
  });

  it('takes the supply voltage from 0x53a2 when no stream group lists it', async () => {
    const profile = namedProfile('tarn-0.9.0');
    profile.groups[0].streams = profile.groups[0].streams.filter((s) => s.id !== '53a2');
    const r = await rig({ instrument: profile });
    await connect(r);
    expect(r.state().instrument!.batteryPct).toBeCloseTo(12.4, 4);
  });

  it('a supply voltage in a stream group that is not a finite number is no reading, at connection or after', async () => {
    const profile = namedProfile('tarn-0.9.0');
    profile.groups[0].streams = profile.groups[0].streams.map((s) =>
      s.id === '53a2' ? { ...s, gen: { kind: 'const' as const, value: Infinity } } : s,
    );
    const r = await rig({ instrument: profile });
    await connect(r);
    // No voltage is known: 0, as for an instrument that reports none.
    expect(r.state().instrument!.batteryPct).toBe(0);
    await r.m.acquisition.startAcquisition();
    await advance(3000);
    expect(r.ins!.record.of('notify').some((e) => e.char === '5201')).toBe(true);
    expect(r.state().instrument!.batteryPct).toBe(0);
  });

  it('in fixed mode reads the next cycle start and the cycle duration', async () => {
    const r = await rig({ instrument: 'tarn-fixed-0.7.0' });
    await connect(r);
    // Warm-up 15 s, cleaning 10 s twice, acquisition 60 s.
    expect(r.state().cycleDurationSec).toBe(95);
    expect(r.state().cycleNextTime).toBe(START_MS / 1000 + 900);
  });

  it('stores a next cycle start of 0 as null', async () => {
    const r = await rig({ instrument: 'tarn-fixed-0.7.0', instrumentOptions: { runSchedule: false } });
    await connect(r);
    expect(r.ins!.nextCycleStart()).toBe(0);
    expect(r.state().cycleNextTime).toBeNull();
    r.ins!.startCycleNow(); // the cycle status notification carries the next start
    await advance(10);
    expect(r.state().cycleNextTime).toBe(START_MS / 1000 + 900);
  });
});

describe('sensor mode', () => {
  it.each([
    ['0.4.9', 'acquiring'],
    ['0.5.0', 'startAcquisition'],
  ] as const)('code 10 on firmware %s sets %s', async (fw, mode) => {
    const r = await rig({ instrument: `tarn-${fw}` });
    await connect(r);
    r.ins!.startManual(1000, 800);
    await settle();
    expect(r.state().sensorMode).toBe(mode);
  });

  it('in fixed mode paused → warmUp starts a new series, warmUp → acquiring does not', async () => {
    const r = await rig({ instrument: 'tarn-fixed-0.7.0' });
    await connect(r);
    r.state().appendSensorPoints({ '53a4': 400 }, 1);
    r.ins!.startCycleNow();
    await advance(10);
    expect(r.state().sensorMode).toBe('warmUp');
    expect(r.state().acquisitionSeries).toEqual({});
    r.state().appendSensorPoints({ '53a4': 401 }, 2);
    await advance(25_500);
    expect(r.state().sensorMode).toBe('acquiring');
    expect(r.state().acquisitionSeries['53a4'][0]).toEqual({ t: 2, v: 401 });
  });
});

describe('polling', () => {
  it('does not start a poll while the previous one still waits for its reads', async () => {
    const r = await rig();
    await connect(r);
    const groupReads = () =>
      r.host.calls.filter((c) => c.cmd === 'ble_read' && String(c.args.characteristic).startsWith('00005201')).length;
    const start = groupReads();
    r.ins!.faults.add({ op: 'read', char: '5201', delayMs: 12_000, times: 1 });
    await advance(5000);
    expect(groupReads()).toBe(start + 1);
    await advance(11_000); // the ticks at 10 s and 15 s pass while the read is held until 17 s
    expect(groupReads()).toBe(start + 1);
    await advance(4500);
    expect(groupReads()).toBe(start + 2);
  });
});

describe('the link ends', () => {
  it('disconnectBleDevice leaves no monitor, timer or read behind', async () => {
    const r = await rig({ chambers: [{}] });
    await connect(r);
    const gss = { filter: 64, setZero: true, zeroFallback: 417 };
    expect(await r.m.acquisition.startBleAcquisition(r.ins!.address, '0.9.0', 1000, 800, gss, false, false)).toBe(true);
    await r.m.chamber.connectChamber(r.chambers[0].address, 'Corvane Chamber', -64);
    await advance(3000);
    // A poll read held by the host when the link is closed.
    r.ins!.faults.add({ op: 'read', char: '5201', delayMs: 4000, times: 1 });
    await advance(2500);
    await r.m.ble.disconnectBleDevice(r.ins!.address);
    const t = Date.now();
    const callsAfter = r.host.calls.length;
    await advance(10_000);
    expect(r.ins!.record.noTrafficSince(t)).toBe(true);
    expect(r.chambers[0].record.noTrafficSince(t)).toBe(true);
    const late = r.host.calls.slice(callsAfter).map((c) => c.cmd);
    expect(late).toEqual([]);
    expect(r.ins!.isConnected()).toBe(false);
    expect(r.chambers[0].isConnected()).toBe(false);
    expect(r.state().instrument).toBeNull();
    expect(r.state().reconnect.instrument).toBeNull();
    // With the peer's own acquisition ended, no timer of anyone is left.
    r.ins!.stopManual();
    expect(vi.getTimerCount()).toBe(0);
  });

  it.each<['subscribe' | 'read']>([['subscribe'], ['read']])(
    'Disconnect pressed while the connection\'s last steps wait for a %s ends it as disconnected, not failed, with nothing left connected',
    async (op) => {
      const r = await rig();
      // The Device screen shows once the instrument is in the store; the connection then still subscribes its
      // monitors and reads the mode and the first poll. An operation held there is when the operator presses
      // Disconnect.
      const unsubscribe = r.m.store.useStore.subscribe((s, before) => {
        if (s.instrument && !before.instrument) r.ins!.faults.add({ op, delayMs: 3000, times: 1 });
      });
      const outcome = r.m.ble.connectBleDevice(r.ins!.address, 'TARN-0042', -58).then(
        () => 'connected',
        (e: unknown) => `rejected: ${String(e)}`,
      );
      await advance(1000);
      unsubscribe();
      expect(r.state().instrument?.name).toBe('TARN-0042');
      expect(r.state().connecting).toBe(true);
      await r.m.ble.disconnectBleDevice(r.ins!.address);
      const t = Date.now();
      await advance(10_000);
      expect(await outcome).toBe(`rejected: Error: ${r.m.ble.DISCONNECTED_WHILE_CONNECTING}`);
      expect(r.host.calls.filter((c) => c.cmd === 'ble_connect')).toHaveLength(1);
      expect(r.ins!.isConnected()).toBe(false);
      expect(r.ins!.record.noTrafficSince(t)).toBe(true);
      expect(r.state()).toMatchObject({ instrument: null, connecting: false, recentDevices: [] });
      expect(r.state().reconnect.instrument).toBeNull();
    },
  );

  it('a link drop during the connection\'s last steps: the retry it starts keeps its link and the connecting flag, and the first attempt says no failure', async () => {
    const r = await rig();
    // Once the instrument is in the store the connection still reads the mode and the first poll; one read is
    // held there and the link drops under it. The host notices within 2 s and the retry starts at once, while
    // the held read still waits to fail.
    const unsubscribe = r.m.store.useStore.subscribe((s, before) => {
      if (s.instrument && !before.instrument) r.ins!.faults.add({ op: 'read', delayMs: 3000, times: 1 });
    });
    const outcome = r.m.ble.connectBleDevice(r.ins!.address, 'TARN-0042', -58).then(
      () => 'resolved',
      (e: unknown) => `rejected: ${String(e)}`,
    );
    await advance(500);
    unsubscribe();
    expect(r.state().instrument?.name).toBe('TARN-0042');
    r.ins!.dropLink();
    // Every change of the connecting flag from the drop's notice on, with whether the retry had ended by then.
    const flagChanges: Array<{ connecting: boolean; retryDone: boolean }> = [];
    r.m.store.useStore.subscribe((s, before) => {
      if (s.connecting !== before.connecting && (s.reconnect.instrument !== null || before.reconnect.instrument !== null)) {
        flagChanges.push({ connecting: s.connecting, retryDone: s.recentDevices.length > 0 });
      }
    });
    await advance(10_000);
    expect(r.state().instrument?.name).toBe('TARN-0042');
    expect(r.state().reconnect.instrument).toBeNull();
    expect(r.ins!.isConnected()).toBe(true);
    // The first connection and the retry's, and no cancel of the retry's link under it.
    expect(r.ins!.record.of('connect')).toHaveLength(2);
    expect(r.host.calls.filter((c) => c.cmd === 'ble_disconnect')).toEqual([]);
    expect(flagChanges).toEqual([{ connecting: false, retryDone: true }]);
    expect(r.state().connecting).toBe(false);
    // The reconnect took the connection over: nothing failed that the Connect screen should report.
    expect(await outcome).toBe('resolved');
  });

  it('a dropped link clears the instrument softly and reconnects', async () => {
    const r = await rig();
    await connect(r);
    r.state().appendSensorPoints({ '53a4': 400 }, 1);
    const whileDropped: Array<{ reconnecting: string | null; samples: number }> = [];
    r.m.store.useStore.subscribe((s) => {
      if (s.instrument === null) {
        whileDropped.push({ reconnecting: s.reconnect.instrument, samples: s.acquisitionSeries['53a4']?.length ?? 0 });
      }
    });
    r.ins!.dropLink();
    await advance(5000);
    expect(whileDropped.length).toBeGreaterThan(0);
    expect(whileDropped.at(-1)).toEqual({ reconnecting: 'TARN-0042', samples: 1 });
    expect(r.state().instrument?.name).toBe('TARN-0042');
    expect(r.state().reconnect.instrument).toBeNull();
    expect(r.m.reconnect.isReconnecting('instrument')).toBe(false);
  });
});

describe('reconnecting', () => {
  it('a reconnect during the next fixed cycle\'s warm-up starts a new series instead of joining the two cycles', async () => {
    const profile = namedProfile('tarn-fixed-0.7.0', { config: { v0: 5, v1: 2, v2: 20 } });
    const r = await rig({ instrument: profile, instrumentOptions: { runSchedule: false } });
    await connect(r);
    r.ins!.startCycleNow();
    await advance(32_000); // warm-up 5 s, cleaning 2 s, acquisition 20 s, cleaning and writing 4 s
    // A cycle that begins after the connection is sampled by the 5-second poll.
    const first = r.state().acquisitionSeries['53a4'];
    expect(first.length).toBeGreaterThanOrEqual(3);

    // The link goes between the cycles and comes back only once the next one warms up: its start is missed.
    r.ins!.refuseConnections = true;
    r.ins!.dropLink();
    await advance(3000);
    expect(r.state().reconnect.instrument).toBe('TARN-0042');
    r.ins!.startCycleNow();
    r.ins!.refuseConnections = false;
    await advance(2000);
    expect(r.state().instrument).not.toBeNull();
    expect(r.state().sensorMode).toBe('warmUp');
    await advance(30_000);

    const second = r.state().acquisitionSeries['53a4'];
    expect(second.length).toBeGreaterThanOrEqual(3);
    expect(second.length).toBeLessThanOrEqual(first.length + 1);
    // Its own time origin, and none of the first cycle's samples.
    expect(second[0].t).toBeLessThan(5);
    expect(second.filter((s) => first.some((f) => f.t === s.t && f.v === s.v))).toEqual([]);
  });

  // Warm-up 5 s, cleaning 2 s, acquisition 20 s, cleaning 2 s and writing 2 s, a cycle every 40 s; the link
  // drops 12 s into the acquisition and stays down until the test lets the instrument take connections again.
  const cycleRig = async () => {
    const profile = namedProfile('tarn-fixed-0.7.0', { config: { v0: 5, v1: 2, v2: 20 }, cyclePeriodSec: 40 });
    const r = await rig({ instrument: profile, instrumentOptions: { runSchedule: false } });
    await connect(r);
    r.ins!.startCycleNow();
    await advance(19_000);
    expect(r.state().sensorMode).toBe('acquiring');
    r.ins!.refuseConnections = true;
    r.ins!.dropLink();
    return r;
  };

  // A manual acquisition in portable mode, the link dropping 3 s into it.
  const manualRig = async () => {
    const r = await rig();
    await connect(r);
    expect(await r.m.acquisition.startAcquisition()).toBe(true);
    await advance(3000);
    expect(r.state().sensorMode).toBe('acquiring');
    r.ins!.refuseConnections = true;
    r.ins!.dropLink();
    return r;
  };

  describe('a drop in the middle of a fixed cycle\'s acquisition', () => {
    // A read right after a drop may fail: the reconnect's decision that the cycle goes on stands whatever single
    // read fails on the way. With the mode unreadable twice, the instrument's next notification tells it.
    it.each([
      ['every read answering', [], 'acquiring'],
      ['the mode read failing once', [{ op: 'read', char: '5315', refuse: true, times: 1 }], 'acquiring'],
      [
        'both reads of the cycle start failing once',
        [
          { op: 'read', char: '5316', refuse: true, times: 1 },
          { op: 'read', char: '7064', refuse: true, times: 1 },
        ],
        'acquiring',
      ],
      ['the mode read failing twice', [{ op: 'read', char: '5315', refuse: true, times: 2 }], 'unknown'],
    ] as const)('back within the same cycle 2 s later, %s: the cycle\'s samples and its time origin are kept', async (_label, faults, modeBack) => {
      const r = await cycleRig();
      await advance(2100); // the host notices the loss within 2 s
      expect(r.state().instrument).toBeNull();
      expect(r.state().reconnect.instrument).toBe('TARN-0042');
      const before = r.state().acquisitionSeries['53a4'];
      const origin = r.state().acquireStartMs;
      expect(before.length).toBeGreaterThanOrEqual(2);
      for (const fault of faults) r.ins!.faults.add(fault);
      r.ins!.refuseConnections = false;
      await advance(2000);
      expect(r.state().instrument).not.toBeNull();
      expect(r.state().sensorMode).toBe(modeBack);
      await advance(4000); // past the acquisition's end: the instrument notifies its end cleaning

      expect(r.state().sensorMode).toBe('endCleaning');
      const after = r.state().acquisitionSeries['53a4'];
      expect(after.slice(0, before.length)).toEqual(before);
      expect(r.state().acquireStartMs).toBe(origin);
      if (modeBack === 'acquiring') {
        // Every second's reading joins (the stream monitors are armed), timed from the cycle's own origin.
        expect(after.length - before.length).toBeGreaterThanOrEqual(4);
        expect(after.at(-1)!.t).toBeGreaterThan(before.at(-1)!.t + 4);
      }
    });

    it('dropping again before the instrument\'s mode could be read: the reconnect after it still continues the cycle', async () => {
      const r = await cycleRig();
      await advance(2100);
      const before = r.state().acquisitionSeries['53a4'];
      const origin = r.state().acquireStartMs;
      r.ins!.faults.add({ op: 'read', char: '5315', refuse: true, times: 2 });
      r.ins!.refuseConnections = false;
      await advance(2000);
      expect(r.state().sensorMode).toBe('unknown');
      r.ins!.refuseConnections = true;
      r.ins!.dropLink();
      await advance(2100);
      expect(r.state().instrument).toBeNull();
      r.ins!.refuseConnections = false;
      await advance(1500);
      expect(r.state().sensorMode).toBe('acquiring');
      expect(r.state().acquisitionSeries['53a4'].slice(0, before.length)).toEqual(before);
      expect(r.state().acquireStartMs).toBe(origin);
    });

    it.each([
      ['every read answering', []],
      [
        'both reads of the cycle start failing once',
        [
          { op: 'read', char: '5316', refuse: true, times: 1 },
          { op: 'read', char: '7064', refuse: true, times: 1 },
        ],
      ],
    ] as const)('back only in the next cycle\'s warm-up, %s: a new series', async (_label, faults) => {
      const r = await cycleRig();
      await advance(2100);
      const first = r.state().acquisitionSeries['53a4'];
      await advance(20_000); // the cycle ends while the link is down, and the next is due
      r.ins!.startCycleNow();
      for (const fault of faults) r.ins!.faults.add(fault);
      r.ins!.refuseConnections = false;
      await advance(2000);
      expect(r.state().instrument).not.toBeNull();
      expect(r.state().sensorMode).toBe('warmUp');
      expect(r.state().acquisitionSeries).toEqual({});
      await advance(12_000);
      const second = r.state().acquisitionSeries['53a4'];
      expect(second.length).toBeGreaterThan(0);
      expect(second.filter((s) => first.some((f) => f.t === s.t && f.v === s.v))).toEqual([]);
    });
  });

  // The Live screen offers Save while the instrument is away, where the acquisition may still be going on.
  it.each([
    ['a fixed cycle', cycleRig],
    ['a manual acquisition', manualRig],
  ])('a save made while the link is down, %s going on after the reconnect: the later samples are a new unsaved acquisition', async (_label, dropped) => {
    const r = await dropped();
    await advance(2100);
    expect(r.state().reconnect.instrument).toBe('TARN-0042');
    expect(r.state().acquisitionSeries['53a4'].length).toBeGreaterThanOrEqual(2);
    r.state().setSaveModalDone(); // what a successful save does
    const savedAt = Date.now();
    r.ins!.refuseConnections = false;
    await advance(2000);
    expect(r.state().sensorMode).toBe('acquiring');
    await advance(3000);

    const s = r.state();
    expect(s.acquisitionSaved).toBe(false);
    expect(r.m.store.selectHasUnsavedAcquisition(s)).toBe(true);
    const later = s.acquisitionSeries['53a4'];
    expect(later.length).toBeGreaterThanOrEqual(3);
    // Its own origin, after the save: none of the saved samples, and every time within what elapsed since.
    expect(s.acquireStartMs!).toBeGreaterThan(savedAt);
    expect(s.acquisitionStartMs).toBe(s.acquireStartMs);
    expect(Math.min(...Object.values(s.acquisitionSeries).map((x) => x[0].t))).toBe(0);
    expect(later[0].t).toBeLessThan(1);
    expect(later.at(-1)!.t).toBeLessThanOrEqual((Date.now() - s.acquireStartMs!) / 1000);
  });

  it('a reconnect whose discovery finds only part of the streams keeps every stream of an unsaved acquisition until it is saved and the next begins', async () => {
    const r = await rig();
    await connect(r);
    await r.m.acquisition.startAcquisition();
    await advance(3000);
    const streams = r.state().sensors.map((s) => s.id);
    expect(r.state().acquisitionSeries['53af'].length).toBeGreaterThan(0);
    // The group that carries 53af and 53d0 is not found again.
    r.ins!.faults.add({ op: 'readDescriptor', char: '6001', refuse: true });
    r.ins!.dropLink();
    await advance(5000);
    expect(r.state().instrument).not.toBeNull();
    expect(r.state().sensors.map((s) => s.id)).toEqual(streams);

    expect(await r.m.acquisition.stopAcquisition()).toBe(true);
    r.state().setSaveModalDone();
    expect(r.state().sensors.map((s) => s.id)).toEqual(streams);
    expect(await r.m.acquisition.startAcquisition()).toBe(true);
    await advance(3000);
    // The streams the instrument no longer lists left with the saved samples: no reading of theirs shows as
    // current, and the next record gets no dimension for them.
    const unlisted = ['53af', '53d0'];
    expect(r.state().sensors.map((s) => s.id)).toEqual(streams.filter((id) => !unlisted.includes(id)));
    expect(r.state().acquisitionSeries['53a4'].length).toBeGreaterThan(0);
  });

  it('Give up while the model is being detected ends the attempt: no other reconnect, no connection', async () => {
    const r = await rig();
    await connect(r);
    r.ins!.faults.add({ op: 'read', char: '5308', delayMs: 3000, times: 1 });
    r.ins!.dropLink();
    await advance(2500);
    expect(r.state().reconnect.instrument).toBe('TARN-0042');
    const modelReads = r.host.calls.filter((c) => c.cmd === 'ble_read' && String(c.args.characteristic).startsWith('00005308'));
    expect(modelReads).toHaveLength(2); // the first connection's, and the one held now
    r.m.store.clearActionLog();
    r.m.reconnect.abortReconnect('instrument');
    await advance(10_000);
    const log = r.m.store.getActionLog();
    expect(log).toContain('connection/endReconnect');
    expect(log).not.toContain('connection/beginReconnect');
    expect(log).not.toContain('instrument/connect');
    expect(r.state().instrument).toBeNull();
    expect(r.state().reconnect.instrument).toBeNull();
    expect(r.m.reconnect.isReconnecting('instrument')).toBe(false);
    expect(r.ins!.isConnected()).toBe(false);
  });
});
