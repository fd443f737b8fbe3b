import { describe, expect, it } from 'vitest';
import { BOARD, Writer, decodeManagementReply, encodeBoardConfig, hex, makeProfile, u32 } from '../src/index.js';
import { rig } from './rig.js';

async function mgmt(profile: Parameters<typeof rig>[0]) {
  const r = await rig(profile);
  await r.subscribe('5431');
  const replies = () => r.notifications('5431').flatMap((b) => {
    const d = decodeManagementReply(b);
    return d ? [{ ...d, raw: hex(b) }] : [];
  });
  const send = async (bytes: Uint8Array, withResponse = false) => { await r.write('5431', bytes, withResponse); await r.clock.advance(50); };
  return { ...r, replies, send };
}

const req = (code: number, ...rest: number[]) => new Writer().u32(code).raw(rest).done();

describe('management replies and firmware gates', () => {
  it.each([
    // code, firmware, reply expected
    [5, '0.6.9', false], [5, '0.6.10', true], [6, '0.6.10', true], [10, '0.6.10', true], [12, '0.6.10', true],
    [2, '0.7.2', false], [2, '0.7.3', true], [3, '0.7.3', true], [0, '0.9.0', false], [1, '0.9.0', false],
  ])('code %i on %s replies: %s', async (code, fw, replies) => {
    const m = await mgmt(makeProfile({ firmware: fw }));
    await m.send(u32(code), fw === '0.6.9');
    expect(m.replies()).toEqual(replies ? [expect.objectContaining({ code, ok: true })] : []);
    expect(m.ins.record.protocolErrors()).toEqual([]);
  });

  it.each([
    ['0.6.9', false, /written without response on 0.6.9/],
    ['0.6.10', true, /written with response on 0.6.10/],
  ] as const)('on %s a write with response %s is a protocol error', async (fw, wr, err) => {
    const m = await mgmt(makeProfile({ firmware: fw }));
    await m.send(u32(5), wr);
    expect(m.ins.record.protocolErrors()).toEqual([expect.stringMatching(err)]);
  });

  it.each([
    [16, '0.8.9'], [11, '0.7.5'], [13, '0.6.36'], [14, '0.7.0'],
  ])('code %i is unknown to %s: refused and recorded', async (code, fw) => {
    const m = await mgmt(makeProfile({ firmware: fw }));
    await m.send(code === 11 ? req(11, 1, 0, 0, 0) : code === 13 ? req(13, 5) : code === 14 ? req(14, 4, 1) : u32(code));
    expect(m.replies()).toEqual([expect.objectContaining({ code, ok: false })]);
    expect(m.ins.record.protocolErrors()).toEqual([expect.stringMatching(`code ${code} unknown`)]);
  });

  it('answers the largest chunk from 0.9.0 at offset 4', async () => {
    const m = await mgmt('tarn-0.9.0');
    await m.send(u32(16));
    expect(m.replies()).toEqual([expect.objectContaining({ code: 16, ok: true, raw: '10000080e0010000' })]);
  });

  it('sets the instrument id with code 11 from 0.8.0', async () => {
    const m = await mgmt('tarn-0.8.0');
    await m.send(req(11, 0x2a, 0x01, 0, 0));
    expect(m.ins.instrumentId).toBe(0x012a);
    expect(m.replies()).toEqual([expect.objectContaining({ code: 11, ok: true })]);
  });

  it.each([['0.7.4', false], ['0.7.5', true]] as const)('0x5342 on %s echoes the id: %s', async (fw, echo) => {
    const r = await rig(makeProfile({ firmware: fw }));
    await r.subscribe('5342');
    await r.write('5342', u32(77), false);
    await r.clock.advance(50);
    expect(r.notifications('5342').map(hex)).toEqual(echo ? ['4d000080'] : []);
    expect(r.ins.instrumentId).toBe(77);
  });

  it.each([
    ['drop', { drop: true }, []],
    ['refuse', { refuse: true }, ['4d000000']],
    ['another id', { wrongCode: 78 }, ['4e000080']],
  ] as const)('the 0x5342 echo through the fault knobs: %s', async (_n, rule, echoes) => {
    const r = await rig(makeProfile({ firmware: '0.7.5' }));
    await r.subscribe('5342');
    r.ins.faults.add({ op: 'mgmt', char: '5342', times: 1, ...rule });
    // A rule for a 0x5431 code never touches the echo.
    r.ins.faults.add({ op: 'mgmt', code: 11, drop: true });
    await r.write('5342', u32(77), false);
    await r.clock.advance(50);
    await r.write('5342', u32(77), false);
    await r.clock.advance(50);
    expect(r.notifications('5342').map(hex)).toEqual([...echoes, '4d000080']);
    expect(r.ins.instrumentId).toBe(77);
  });

  it('a request of the wrong length is refused and recorded', async () => {
    const m = await mgmt('tarn-0.9.0');
    await m.send(req(13));
    expect(m.replies()).toEqual([expect.objectContaining({ code: 13, ok: false })]);
    expect(m.ins.record.protocolErrors()).toEqual(['management code 13 request of 4 bytes where 5 belong']);
  });

  it('the sensor scan sends its debug lines and the closing line', async () => {
    const m = await mgmt('tarn-0.7.0');
    await m.subscribe('5317');
    await m.send(u32(6));
    await m.clock.advance(5000);
    expect(m.notifications('5317').map((b) => new TextDecoder().decode(b))).toEqual([
      'Querying CO2 sensor...', 'CO2 sensor found', 'Querying H2S sensor...', 'H2S sensor not found',
      'Querying CH4 sensor...', 'CH4 sensor found', 'Found 2 sensors',
    ]);
  });

  it('the sensor monitor switches paused ⇄ liveData and is refused while acquiring', async () => {
    const m = await mgmt('tarn-0.7.0');
    await m.send(u32(10));
    expect(m.ins.mode).toBe('liveData');
    await m.send(u32(10));
    expect(m.ins.mode).toBe('paused');
    m.ins.startManual(1000, 800);
    await m.send(u32(10));
    expect(m.replies().map((x) => x.ok)).toEqual([true, true, false]);
  });
});

describe('sensor boards', () => {
  it('answers the version of each board it carries and refuses the others', async () => {
    const m = await mgmt(makeProfile({ boards: [{ type: BOARD.AcCh, version: '1.0.0' }, { type: BOARD.Soil, version: '0.6.0', versionTop: 0x7f }] }));
    for (let t = 1; t <= 7; t++) await m.send(req(13, t));
    const r = m.replies();
    expect(r.filter((x) => x.ok).map((x) => x.raw)).toEqual(['0d0000800006007f', '0d00008000000100']);
    expect(r.filter((x) => !x.ok)).toHaveLength(5);
  });

  it('reads and writes a board configuration with an exact length', async () => {
    const m = await mgmt('board-acch-1.0.0');
    await m.send(req(14, BOARD.AcCh, 1));
    expect(m.replies()[0]).toMatchObject({ code: 14, ok: true, raw: '0e000080' + hex(encodeBoardConfig(BOARD.AcCh)) });
    await m.send(new Writer().u32(15).u8(BOARD.AcCh).u8(1).raw(encodeBoardConfig(BOARD.AcCh, { linakTimeout: 40 })).done());
    await m.send(new Writer().u32(15).u8(BOARD.AcCh).u8(1).raw([1, 2]).done());
    await m.send(req(14, BOARD.AcCh, 2));
    expect(m.replies().slice(1).map((x) => [x.code, x.ok])).toEqual([[15, true], [15, false], [14, false]]);
    expect(hex(m.ins.boardConfigs.get(BOARD.AcCh)!)).toBe('28000000');
    expect(m.ins.record.protocolErrors()).toEqual(['management code 15 request of 8 bytes where 10 belong']);
  });

  it('a Cuvelo keeps a 30-byte calibration block', async () => {
    const r = await rig('cuvelo-0.6.36');
    expect((await r.read('5500')).length).toBe(30);
    await expect(r.write('5500', new Uint8Array(29), true)).rejects.toMatch(/length/);
    await r.write('5500', new Uint8Array(30).fill(0), true);
    expect(hex(await r.read('5500'))).toBe('00'.repeat(30));
    // Save and reset go without response, whatever the firmware.
    await r.write('5431', u32(4), false);
    expect(r.ins.record.protocolErrors()).toEqual(['calibration block of 29 bytes']);
  });
});

describe('fault knobs on replies', () => {
  it.each([
    ['drop', { drop: true }, (r: any[]) => expect(r).toEqual([])],
    ['refuse', { refuse: true }, (r: any[]) => expect(r).toEqual([expect.objectContaining({ code: 5, ok: false })])],
    ['wrong code', { wrongCode: 6 }, (r: any[]) => expect(r).toEqual([expect.objectContaining({ code: 6, ok: true })])],
    ['duplicate', { duplicate: true }, (r: any[]) => expect(r).toHaveLength(2)],
    ['short', { short: 3 }, (r: any[]) => expect(r).toEqual([])],
  ])('%s', async (_n, rule, check) => {
    const m = await mgmt('tarn-0.7.0');
    m.ins.faults.add({ op: 'mgmt', code: 5, ...rule, times: 1 });
    await m.send(u32(5));
    check(m.replies());
    if (_n === 'short') expect(m.notifications('5431').map(hex)).toEqual(['050000']);
    await m.send(u32(5));
    expect(m.replies().at(-1)).toMatchObject({ code: 5, ok: true });
  });

  it('delay holds the reply back', async () => {
    const m = await mgmt('tarn-0.7.0');
    m.ins.faults.add({ op: 'mgmt', code: 5, delayMs: 3500 });
    await m.send(u32(5));
    await m.clock.advance(3000);
    expect(m.replies()).toEqual([]);
    await m.clock.advance(600);
    expect(m.replies()).toHaveLength(1);
  });
});
