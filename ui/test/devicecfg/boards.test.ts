// Sensor boards and the Cuvelo block: gates, codecs, detection and configuration against the peers.
import { afterEach, describe, expect, it, vi } from 'vitest';
import { BOARD, encodeBoardConfig, encodeCuvelo, DEFAULT_CUVELO, makeProfile } from '../../../tools/sim/src/index';
import { finish } from './helpers';
import { advance, closeRig, Instrument, namedProfile, rig } from '../instrument/rig';

afterEach(() => closeRig());


async function connected(profile: ReturnType<typeof namedProfile>) {
  const r = await rig({ instrument: profile });
  await finish(r.m.ble.connectBleDevice(r.ins!.address, r.ins!.profile.name ?? 'x', -58));
  const boards = await import('@/lib/instrument/boards');
  const cuvelo = await import('@/lib/instrument/cuvelo');
  return { ...r, boards, cuvelo };
}

describe('gates and codecs', async () => {
  const b = await import('@/lib/instrument/boards');
  const { decodeVexelVersion } = await import('@/lib/instrument/management');
  const { versionFromReply } = await import('@/lib/instrument/networkBoards');

  it.each([
    // model, firmware, detected, chamber controls
    ['TARN', '0.6.9', null, true],
    ['TARN', '0.7.0', [{ type: 4, version: '0.6.0' }], false],
    ['TARN', '0.7.0', null, false],
    ['TARN', '0.7.0', [{ type: 1, version: '0.6.0' }], true],
    ['TARN', '0.7.0', [{ type: 5, version: '1.0.0' }], true],
    ['Mireo', '0.9.0', [], true],
    ['Cuvelo', '0.9.0', null, true],
  ])('%s %s with %j: chamber controls %s', (model, fw, detected, available) => {
    expect(b.chamberControlsAvailable(model, fw, detected)).toBe(available);
  });

  it.each([
    ['0.9.5', 5, false],
    ['1.0.0', 5, true],
    ['0.6.0', 4, true],
    ['0.5.9', 7, false],
  ])('board version %s of type %d configurable: %s', (v, type, ok) => expect(b.vexelConfigSupportedForVexel(v, type)).toBe(ok));

  it.each([
    [70000, '7011'],
    [-5, '0000'],
    [25.6, '1a00'],
  ])('an AcCh timeout of %d is written as %s', (timeout, hex) => {
    expect(Buffer.from(b.encodeVexelConfig(5, { linakTimeout: timeout, linakSwitchless: 1 })).toString('hex')).toBe(`${hex}0100`);
  });

  it('encodes defaults for missing or non-finite values; a type without schema gives no bytes', () => {
    expect(Array.from(b.encodeVexelConfig(4, { pt100CalibA: Number.NaN }))).toEqual(Array.from(encodeBoardConfig(BOARD.Soil)));
    expect(b.encodeVexelConfig(1, {})).toHaveLength(0);
  });

  it('decodes 6 bytes of a Soil board as the first gain and the default offset', () => {
    expect(b.decodeVexelConfig(4, encodeBoardConfig(BOARD.Soil, { pt100CalibA: 1.2345678, pt100CalibB: 9 }).slice(0, 6))).toEqual({
      pt100CalibA: 1.234568,
      pt100CalibB: 0,
    });
  });

  it.each([
    [0x00010203, '1.2.3'],
    [0xff010203, '1.2.3'],
  ])('version word %d reads %s', (word, v) => expect(decodeVexelVersion(word)).toBe(v));

  it.each([
    ['66051', '1.2.3'],
    [66051, '1.2.3'],
    ['1.2.3', null],
    ['x', null],
    [null, null],
    [Number.POSITIVE_INFINITY, null],
  ])('a network version %j reads %s', (v, version) => expect(versionFromReply(v)).toBe(version));

  it.each([
    ['AAECAw==', [0, 1, 2, 3]],
    ['AAECAwQ=', [0, 1, 2, 3, 4]],
    ['', []],
    ['AAECAw', null],
    ['AAE CAw==', null],
    ['AAECAw==\n', null],
    ['AA-_', null],
  ])('strict base64 %j gives %j', async (text, bytes) => {
    const { strictBase64ToBytes } = await import('@/lib/instrument/networkBoards');
    const got = strictBase64ToBytes(text);
    expect(got && Array.from(got)).toEqual(bytes);
  });

  it('a Cuvelo block of 29 bytes reads as null; 30 bytes decode', async () => {
    const c = await import('@/lib/instrument/cuvelo');
    const block = encodeCuvelo({ ...DEFAULT_CUVELO, ch4A: 2.5, sgxCompFlags: 2 });
    expect(c.decodeCuveloConfig(block.slice(0, 29))).toBeNull();
    expect(c.decodeCuveloConfig(block)).toMatchObject({ ch4A: 2.5, sgxCompFlags: 2, ch4HumComp: false });
    expect(Array.from(c.encodeCuveloConfig(c.decodeCuveloConfig(block)!))).toEqual(Array.from(block));
  });
});

describe('against the instrument over Bluetooth LE', () => {
  it('detects the boards one type after another and stores them', async () => {
    const r = await connected(
      namedProfile('tarn-0.9.0', { boards: [{ type: BOARD.Soil, version: '0.6.0' }, { type: BOARD.AcCh, version: '1.0.0', versionTop: 9 }] }),
    );
    const list = await finish(r.boards.refreshDetectedVexels());
    expect(list).toEqual([
      { type: 4, version: '0.6.0' },
      { type: 5, version: '1.0.0' },
    ]);
    expect(r.state().detectedVexels).toEqual(list);
    expect(r.state().vexelDetecting).toBe(false);
    expect(r.ins!.record.protocolErrors()).toEqual([]);
  });

  /** A detection on an instrument that takes 3 s per board query, left while it is still asking. */
  async function detectionLeftMidway() {
    const r = await rig({
      instrument: namedProfile('tarn-0.9.0', { boards: [{ type: BOARD.Soil, version: '0.6.0' }] }),
      instrumentOptions: { replyDelayMs: 3000 },
    });
    await finish(r.m.ble.connectBleDevice(r.ins!.address, 'TARN-0042', -58));
    const boards = await import('@/lib/instrument/boards');
    const run = boards.refreshDetectedVexels();
    await advance(3500); // the first type has answered, six are still to ask
    expect(r.state().vexelDetecting).toBe(true);
    await finish(r.m.ble.disconnectBleDevice(r.ins!.address));
    return { ...r, boards, run };
  }

  it('two instruments in a row during a slow detection: the second gets its own boards, never the first one\'s', async () => {
    const r = await detectionLeftMidway();
    const second = new Instrument(
      makeProfile({ address: 'C4:5B:BE:12:03:99', name: 'TARN-0099', boards: [{ type: BOARD.AcCh, version: '1.0.0', versionTop: 9 }] }),
      r.clock,
    );
    r.host.peripherals.push(second);
    try {
      await finish(r.m.ble.connectBleDevice(second.address, 'TARN-0099', -60));
      const list = await finish(r.boards.refreshDetectedVexels());
      expect(list).toEqual([{ type: 5, version: '1.0.0' }]);
      expect(await finish(r.run)).toEqual([]);
      await advance(30_000); // whatever the first run still had in flight has ended
      expect(r.state().detectedVexels).toEqual(list);
      expect(r.state().vexelDetecting).toBe(false);
    } finally {
      second.shutdown();
    }
  });

  it('a disconnect ends the detection: nothing is stored for the instrument that left', async () => {
    const r = await detectionLeftMidway();
    expect(await finish(r.run)).toEqual([]);
    expect(r.state().detectedVexels).toBeNull();
    expect(r.state().vexelDetecting).toBe(false);
  });

  it('a detection without a TARN stores an empty list, never null', async () => {
    const r = await connected(namedProfile('cuvelo-0.6.36'));
    expect(await finish(r.boards.refreshDetectedVexels())).toEqual([]);
    expect(r.state().detectedVexels).toEqual([]);
  });

  it('reads and writes a configuration, confirmed by the read-back', async () => {
    const r = await connected(namedProfile('board-soil-0.6.0', { firmware: '0.9.0' }));
    await finish(r.boards.refreshDetectedVexels());
    expect(await finish(r.boards.getVexelConfig(4))).toEqual({ pt100CalibA: 1, pt100CalibB: 0 });
    expect(await finish(r.boards.setVexelConfig(4, { pt100CalibA: 1.25, pt100CalibB: -0.5 }))).toBe(true);
    expect(await finish(r.boards.getVexelConfig(4))).toEqual({ pt100CalibA: 1.25, pt100CalibB: -0.5 });
  });

  it.each([
    // what the board keeps when 1 is wanted, the answer
    [1.002, true],
    [1.003, false],
  ])('wanted 1, the board keeps %d: %s', async (kept, answer) => {
    const r = await connected(namedProfile('board-soil-0.6.0', { firmware: '0.9.0' }));
    await finish(r.boards.refreshDetectedVexels());
    const set = r.ins!.boardConfigs.set.bind(r.ins!.boardConfigs);
    vi.spyOn(r.ins!.boardConfigs, 'set').mockImplementation((type) => set(type, encodeBoardConfig(type, { pt100CalibA: kept })));
    expect(await finish(r.boards.setVexelConfig(4, { pt100CalibA: 1, pt100CalibB: 0 }))).toBe(answer);
  });

  it.each([
    ['an AcCh board below 1.0.0', 'board-acch-0.9.5'],
    ['instrument firmware 0.7.0', 'tarn-0.7.0-soil-only'],
  ])('%s offers no configuration', async (_name, profile) => {
    const r = await connected(namedProfile(profile));
    await finish(r.boards.refreshDetectedVexels());
    r.ins!.record.clear();
    expect(await finish(r.boards.getVexelConfig(r.ins!.profile.boards[0]!.type))).toBeNull();
    expect(await finish(r.boards.setVexelConfig(r.ins!.profile.boards[0]!.type, {}))).toBe(false);
    expect(r.ins!.record.of('write')).toEqual([]);
  });

  it('the Cuvelo block: read, write with response, store and restart without response', async () => {
    const r = await connected(namedProfile('cuvelo-0.6.36'));
    const id = r.ins!.address;
    const block = (await finish(r.cuvelo.readCuveloConfig(id)))!;
    expect(block).toMatchObject({ ch4A: 1, sgxCompFlags: 3 });
    r.ins!.record.clear();
    await finish(r.cuvelo.writeCuveloConfig(id, { ...block, ch4A: 3, sgxCompFlags: 0x101 }));
    await finish(r.cuvelo.cuveloSaveConfig(id));
    const writes = r.ins!.record.of('write').map((w) => [w.char, w.withResponse, w.bytes!.length]);
    expect(writes).toEqual([
      ['5500', true, 30],
      ['5431', false, 4],
    ]);
    expect(r.ins!.cuvelo[9]).toBe(1);
    expect(r.ins!.record.protocolErrors()).toEqual([]);
  });
});
