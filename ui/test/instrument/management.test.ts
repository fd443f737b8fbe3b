// Management commands over Bluetooth LE against the simulated instrument: which form each firmware gets, the
// acknowledged exchange on 0x5431 with its time-outs, the instrument id, the board and chunk queries, the sensor
// monitor switch and the sensor-scan road.
import { afterEach, describe, expect, it } from 'vitest';
import { BOARD, encodeBoardConfig, makeProfile } from '../../../tools/sim/src/index';
import { advance, closeRig, namedProfile, rig, settle } from './rig';

afterEach(() => closeRig());

const hex = (b?: Uint8Array) => Buffer.from(b ?? []).toString('hex');

/** Moves the fake time on in small steps until `p` settles (the peer answers after a few ms). */
async function finish<T>(p: Promise<T>, limitMs = 10_000): Promise<T> {
  let settled = false;
  const watched = p.finally(() => (settled = true));
  watched.catch(() => undefined);
  for (let t = 0; t < limitMs && !settled; t += 10) await advance(10);
  return watched;
}

async function connected(profile: string | ReturnType<typeof makeProfile>) {
  const r = await rig({ instrument: profile });
  await r.m.ble.connectBleDevice(r.ins!.address, r.ins!.profile.name ?? 'x', -58);
  r.ins!.record.clear();
  const mgmt = await import('@/lib/instrument/management');
  const fw = r.ins!.profile.firmware;
  const id = r.ins!.address;
  /** Writes after the connection: characteristic, bytes, with response. */
  const writes = () => r.ins!.record.of('write').map((w) => [w.char, hex(w.bytes), w.withResponse]);
  /** Notification switches of a characteristic after the connection. */
  const switches = (char: string) => r.ins!.record.of('notifySwitch').filter((e) => e.char === char).map((e) => e.on);
  return { ...r, mgmt, fw, id, writes, switches };
}

type Mgmt = typeof import('@/lib/instrument/management');
type Op = (m: Mgmt, id: string, fw: string) => Promise<unknown>;

const ops: Record<string, Op> = {
  open: (m, id, fw) => m.bleOpenChamber(id, fw),
  close: (m, id, fw) => m.bleCloseChamber(id, fw),
  reset: (m, id, fw) => m.bleReset(id, fw),
  bootloader: (m, id, fw) => m.bleResetToBootloader(id, fw),
  formatSd: (m, id, fw) => m.bleFormatSd(id, fw),
  scan: (m, id, fw) => m.bleScanSensors(id, fw),
  upload: (m, id, fw) => m.bleSendUnsentData(id, fw),
  monitor: (m, id, fw) => m.bleToggleSensorMonitor(id, fw),
};

describe('the form each firmware gets', () => {
  it.each([
    // operation, firmware, the write (characteristic, bytes, with response) or none, the answer
    ['open', '0.4.16', ['5333', '01', true], undefined],
    ['close', '0.4.16', ['5334', '01', true], undefined],
    ['open', '0.6.9', ['5431', '00000000', true], undefined],
    ['close', '0.9.0', ['5431', '01000000', false], undefined],
    ['reset', '0.4.16', ['5340', '01', true], undefined],
    ['bootloader', '0.4.16', ['5341', '01', true], undefined],
    ['reset', '0.6.9', ['5431', '02000000', true], undefined],
    ['reset', '0.7.2', ['5431', '02000000', false], undefined],
    ['reset', '0.7.3', ['5431', '02000000', false], undefined],
    ['bootloader', '0.7.3', ['5431', '03000000', false], undefined],
    ['formatSd', '0.4.16', ['5318', '01', true], true],
    ['scan', '0.4.16', ['5370', '01', true], true],
    ['formatSd', '0.6.9', ['5431', '05000000', true], true],
    ['formatSd', '0.6.10', ['5431', '05000000', false], true],
    ['scan', '0.6.10', ['5431', '06000000', false], true],
    ['upload', '0.6.10', ['5431', '0c000000', false], true],
    ['monitor', '0.7.0', ['5431', '0a000000', false], true],
    ['upload', '0.4.16', null, false],
    ['monitor', '0.4.16', null, false],
  ] as const)('%s on %s', async (op, fw, write, answer) => {
    const r = await connected(`tarn-${fw}`);
    expect(await finish(ops[op](r.mgmt, r.id, r.fw))).toBe(answer);
    expect(r.writes()).toEqual(write ? [write] : []);
    expect(r.ins!.record.protocolErrors()).toEqual([]);
  });

  it('on 0.6.9 answers true once written, without waiting for a reply', async () => {
    const r = await connected('tarn-0.6.9');
    let answer: boolean | undefined;
    void r.mgmt.bleFormatSd(r.id, r.fw).then((a) => (answer = a));
    await settle();
    expect(answer).toBe(true);
    expect(r.switches('5431')).toEqual([]);
  });

  it('a failed plain write rejects; a failed acknowledged write answers false', async () => {
    const r = await connected('tarn-0.9.0');
    r.ins!.faults.add({ op: 'write', char: '5431', refuse: 'write refused' });
    await expect(finish(r.mgmt.bleOpenChamber(r.id, r.fw))).rejects.toBeDefined();
    expect(await finish(r.mgmt.bleFormatSd(r.id, r.fw))).toBe(false);
    // The restart's outcome is not reported: it resolves.
    await expect(finish(r.mgmt.bleReset(r.id, r.fw))).resolves.toBeUndefined();
    const legacy = await connected('tarn-0.4.16');
    legacy.ins!.faults.add({ op: 'write', char: '5318', refuse: 'write refused' });
    await expect(finish(legacy.mgmt.bleFormatSd(legacy.id, legacy.fw))).rejects.toBeDefined();
  });
});

describe('the acknowledged exchange', () => {
  it('monitors 0x5431 before writing and removes the monitor when the reply came', async () => {
    const r = await connected('tarn-0.7.0');
    expect(await finish(r.mgmt.bleScanSensors(r.id, r.fw))).toBe(true);
    const kinds = r.ins!.record.entries
      .filter((e) => e.char === '5431' && (e.kind === 'notifySwitch' || e.kind === 'write'))
      .map((e) => (e.kind === 'write' ? 'write' : e.on ? 'on' : 'off'));
    expect(kinds).toEqual(['on', 'write', 'off']);
  });

  it.each([
    ['a refusal', { refuse: true }, 10, false],
    ['a reply for another code', { wrongCode: 6 }, 3000, false],
    ['a reply of 3 bytes', { short: 3 }, 3000, false],
    ['no reply at all', { drop: true }, 3000, false],
    ['a reply after 2.9 s', { delayMs: 2900 }, 2920, true],
    ['a reply after 3.1 s', { delayMs: 3100 }, 3000, false],
  ] as const)('%s answers %s', async (_name, fault, waitMs, answer) => {
    const r = await connected('tarn-0.7.0');
    r.ins!.faults.add({ op: 'mgmt', code: 5, times: 1, ...fault });
    let result: boolean | undefined;
    void r.mgmt.bleFormatSd(r.id, r.fw).then((a) => (result = a));
    await advance(waitMs - 1);
    if (waitMs > 100 && !answer) expect(result).toBeUndefined();
    await advance(60);
    expect(result).toBe(answer);
    expect(r.switches('5431')).toEqual([true, false]);
  });

  it('waits for different codes at once each take their own reply', async () => {
    const r = await connected('tarn-0.9.0');
    r.ins!.faults.add({ op: 'mgmt', code: 5, delayMs: 1000, times: 1 });
    r.ins!.faults.add({ op: 'mgmt', code: 12, refuse: true, times: 1 });
    const both = Promise.all([r.mgmt.bleFormatSd(r.id, r.fw), r.mgmt.bleSendUnsentData(r.id, r.fw)]);
    await advance(1100);
    expect(await both).toEqual([true, false]);
  });
});

describe('the instrument id', () => {
  it.each([
    ['0.7.4', [['5342', '39300000', false]], true, 0],
    ['0.7.5', [['5342', '39300000', false]], true, 10],
    ['0.8.0', [['5431', '0b00000039300000', false]], true, 10],
  ] as const)('on %s', async (fw, write, answer, waitMs) => {
    const r = await connected(`tarn-${fw}`);
    let result: boolean | undefined;
    void r.mgmt.bleChangeDeviceId(r.id, r.fw, 12345).then((a) => (result = a));
    await settle();
    // 0.7.4 does not wait; the later firmware waits for the instrument's answer.
    if (waitMs > 0) expect(result).toBeUndefined();
    await advance(waitMs);
    expect(result).toBe(answer);
    expect(r.writes()).toEqual(write);
    expect(r.ins!.instrumentId).toBe(12345);
  });

  it.each([
    ['no echo', { drop: true }, false],
    ['the echo of another id', { wrongCode: 8 }, false],
    ['an echo with bit 31 clear', { refuse: true }, false],
    ['an echo after 2.9 s', { delayMs: 2900 }, true],
  ] as const)('on 0.7.5 %s answers %s within 3 s', async (_name, fault, answer) => {
    const r = await connected('tarn-0.7.5');
    r.ins!.faults.add({ op: 'mgmt', char: '5342', times: 1, ...fault });
    let result: boolean | undefined;
    void r.mgmt.bleChangeDeviceId(r.id, r.fw, 7).then((a) => (result = a));
    await advance(2990);
    if (answer === false && !('refuse' in fault)) expect(result).toBeUndefined();
    await advance(20);
    expect(result).toBe(answer);
    expect(r.switches('5342')).toEqual([true, false]);
  });

  it.each([-1, 1.5, 2 ** 32, Number.NaN])('refuses %s without writing', async (bad) => {
    const r = await connected('tarn-0.8.0');
    await expect(r.mgmt.bleChangeDeviceId(r.id, r.fw, bad)).rejects.toThrow(r.mgmt.INVALID_DEVICE_ID);
    expect(r.writes()).toEqual([]);
  });
});

describe('boards and the firmware chunk', () => {
  it('answers the version of a carried board, ignoring bits 24–31, and null for a missing one', async () => {
    const r = await connected(
      makeProfile({ boards: [{ type: BOARD.Soil, version: '0.6.0', versionTop: 0x7f }, { type: BOARD.AcCh, version: '1.2.3' }] }),
    );
    expect(await finish(r.mgmt.bleVexelGetVersion(r.id, r.fw, BOARD.Soil))).toBe('0.6.0');
    expect(await finish(r.mgmt.bleVexelGetVersion(r.id, r.fw, BOARD.AcCh))).toBe('1.2.3');
    expect(await finish(r.mgmt.bleVexelGetVersion(r.id, r.fw, BOARD.Meteo))).toBeNull();
    expect(r.writes()[0]).toEqual(['5431', '0d00000004', false]);
  });

  it('a missing board answers null with its refusal (the code alone), not after the 4 s time-out', async () => {
    const r = await connected('board-soil-0.6.0');
    let settled = false;
    const none = r.mgmt.bleVexelGetVersion(r.id, r.fw, BOARD.Meteo).finally(() => (settled = true));
    for (let t = 0; t < 1000 && !settled; t += 10) await advance(10);
    expect(settled).toBe(true);
    expect(await none).toBeNull();
    expect(r.ins!.record.of('notify').filter((n) => n.char === '5431').map((n) => hex(n.bytes))).toEqual(['0d000000']);
  });

  it('a version reply with bit 31 clear answers null even when a version follows', async () => {
    const r = await connected('board-soil-0.6.0');
    r.ins!.faults.add({ op: 'mgmt', code: 13, refuse: true, times: 1 });
    expect(await finish(r.mgmt.bleVexelGetVersion(r.id, r.fw, BOARD.Soil))).toBeNull();
  });

  it('a query without an answer gives up after 4 s', async () => {
    const r = await connected('board-soil-0.6.0');
    r.ins!.faults.add({ op: 'mgmt', code: 13, delayMs: 3900, times: 1 });
    r.ins!.faults.add({ op: 'mgmt', code: 14, drop: true, times: 1 });
    const late = r.mgmt.bleVexelGetVersion(r.id, r.fw, BOARD.Soil);
    await advance(3950);
    expect(await late).toBe('0.6.0');
    const none = r.mgmt.bleVexelGetConfig(r.id, r.fw, BOARD.Soil, 1);
    await advance(3990);
    let settled = false;
    void none.then(() => (settled = true));
    await settle();
    expect(settled).toBe(false);
    await advance(20);
    expect(await none).toBeNull();
  });

  it('reads and writes a board configuration', async () => {
    const r = await connected('board-acch-1.0.0');
    expect(hex((await finish(r.mgmt.bleVexelGetConfig(r.id, r.fw, BOARD.AcCh, 1))) ?? undefined)).toBe(hex(encodeBoardConfig(BOARD.AcCh)));
    const changed = encodeBoardConfig(BOARD.AcCh, { linakTimeout: 40 });
    expect(await finish(r.mgmt.bleVexelSetConfig(r.id, r.fw, BOARD.AcCh, 1, changed))).toBe(true);
    expect(hex(r.ins!.boardConfigs.get(BOARD.AcCh)!)).toBe(hex(changed));
    // A configuration number the board does not have is refused.
    expect(await finish(r.mgmt.bleVexelGetConfig(r.id, r.fw, BOARD.AcCh, 2))).toBeNull();
    expect(await finish(r.mgmt.bleVexelSetConfig(r.id, r.fw, BOARD.AcCh, 2, changed))).toBe(false);
    expect(r.writes().map(([c, b]) => [c, (b as string).slice(0, 12)])).toEqual([
      ['5431', '0e0000000501'],
      ['5431', '0f0000000501'],
      ['5431', '0e0000000502'],
      ['5431', '0f0000000502'],
    ]);
  });

  it.each([
    ['0.8.9', null, []],
    ['0.9.0', 480, [['5431', '10000000', false]]],
  ] as const)('the largest chunk on %s is %s', async (fw, chunk, writes) => {
    const r = await connected(`tarn-${fw}`);
    expect(await finish(r.mgmt.bleTarnMaxChunk(r.id, r.fw))).toBe(chunk);
    expect(r.writes()).toEqual(writes);
  });
});

describe('the sensor monitor switch', () => {
  it('switches the monitor over Bluetooth LE; the sensor mode shows it', async () => {
    const r = await connected('tarn-0.7.0');
    expect(await finish(r.m.sensorMonitor.toggleSensorMonitor())).toBe(true);
    await advance(10);
    expect(r.ins!.mode).toBe('liveData');
    expect(r.state().sensorMode).toBe('liveData');
    expect(await finish(r.m.sensorMonitor.toggleSensorMonitor())).toBe(true);
    await advance(10);
    expect(r.state().sensorMode).toBe('paused');
  });

  it('answers false when the instrument refuses it (while acquiring)', async () => {
    const r = await connected('tarn-0.7.0');
    expect(await finish(r.m.acquisition.startAcquisition())).toBe(true);
    r.ins!.record.clear();
    expect(await finish(r.m.sensorMonitor.toggleSensorMonitor())).toBe(false);
    expect(r.writes()).toEqual([['5431', '0a000000', false]]);
  });

  it.each([['tarn-0.6.36'], ['cuvelo-0.6.36']])('%s does not offer it: false, nothing sent', async (profile) => {
    const r = await connected(profile);
    expect(await finish(r.m.sensorMonitor.toggleSensorMonitor())).toBe(false);
    expect(r.writes()).toEqual([]);
  });
});

describe('the sensor scan over Bluetooth LE', () => {
  it('follows the debug lines of the scan to its closing line', async () => {
    const r = await connected('tarn-0.7.0');
    r.m.sensorScan.beginSensorScanSession();
    expect(await finish(r.mgmt.bleScanSensors(r.id, r.fw))).toBe(true);
    await advance(5000);
    expect(r.state().sensorScanRunning).toBe(false);
    expect(r.state().sensorScanOpen).toBe(true);
    expect(r.state().sensorScanItems).toEqual([
      { name: 'CO2 sensor', status: 'found' },
      { name: 'H2S sensor', status: 'notFound' },
      { name: 'CH4 sensor', status: 'found' },
    ]);
    r.m.sensorScan.closeSensorScanSession();
    expect(r.state().sensorScanOpen).toBe(false);
  });

  it('firmware 0.4.x scans through its own characteristic, and the lines arrive the same way', async () => {
    const r = await connected(namedProfile('tarn-0.4.16', { sensorScan: [{ name: 'CO2 sensor', found: false }] }));
    r.m.sensorScan.beginSensorScanSession();
    expect(await finish(r.mgmt.bleScanSensors(r.id, r.fw))).toBe(true);
    await advance(3000);
    expect(r.writes()).toEqual([['5370', '01', true]]);
    expect(r.state().sensorScanItems).toEqual([{ name: 'CO2 sensor', status: 'notFound' }]);
    expect(r.state().sensorScanRunning).toBe(false);
  });
});
