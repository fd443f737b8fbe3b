// The configuration over Bluetooth LE against the simulated instrument: what each firmware reads, what a save
// writes (characteristic, bytes, write type, in order), the commit, and the values the instrument keeps.
import { afterEach, describe, expect, it } from 'vitest';
import { makeProfile } from '../../../tools/sim/src/index';
import { finish } from './helpers';
import { advance, closeRig, namedProfile, rig } from '../instrument/rig';

afterEach(() => closeRig());

const hex = (b?: Uint8Array) => Buffer.from(b ?? []).toString('hex');


async function connected(profile: string | ReturnType<typeof makeProfile>) {
  const r = await rig({ instrument: profile });
  await finish(r.m.ble.connectBleDevice(r.ins!.address, r.ins!.profile.name ?? 'x', -58));
  r.ins!.record.clear();
  const cfg = await import('@/lib/instrument/bleConfig');
  const fw = r.ins!.profile.firmware;
  const id = r.ins!.address;
  const writes = () =>
    r.ins!.record.entries
      .filter((e) => e.kind === 'write' || (e.kind === 'writeDescriptor' && e.desc !== '2902'))
      .map((e) => (e.kind === 'write' ? [e.char, hex(e.bytes), e.withResponse] : [`${e.char}/${e.desc}`, hex(e.bytes)]));
  const read = async () => (await finish(cfg.getBleDeviceConfig(id, fw)))!;
  const save = (next: object, was: object) => finish(cfg.saveBleDeviceConfig(id, fw, next, was));
  return { ...r, cfg, fw, id, writes, read, save };
}

const COMMIT_NO_RESPONSE = ['5431', '04000000', false];

describe('reading', () => {
  it('0.6.36 with a 28-byte timing block reads the GSS defaults and saves a 33-byte block', async () => {
    const r = await connected(namedProfile('tarn-0.6.36', { overrides: { '5432': { kind: 'short', length: 28 } } }));
    const c = await r.read();
    expect(c.gss).toEqual({ f: 64, s: true, z: 417 });
    expect(await r.save({ ...c, v1: 12 }, c)).toBe(true);
    const timing = r.writes().find((w) => w[0] === '5432')!;
    expect(timing[1]).toHaveLength(66);
    expect(timing[1]).toBe('0f0000000c0000003c00000078000000000000000000000020030000' + '4000' + '01' + 'a101');
    expect(r.ins!.committed.v1).toBe(12);
    expect(r.ins!.record.protocolErrors()).toEqual([]);
  });

  it('reads every key of a current firmware, rounding Kc and Hc to 6 decimals', async () => {
    const r = await connected(
      namedProfile('tarn-0.9.0', {
        config: { kc: [1.23456789, 0.5, 2, 3], hc: 0.1234567, n1: 0xc0a80114, dls: [0x0a000001], v7: '0 0 * * * *' },
      }),
    );
    const c = await r.read();
    expect(c).toMatchObject({
      v: 0, v0: 15, v1: 10, v2: 60, v3: 120, v6: 800, v7: '0 0 * * * *', v8: 'P-01',
      n0: 1, n1: 0xc0a80114, b1: 8080, b2: false, kc: [1.234568, 0.5, 2, 3], hc: 0.123457, lt: 20, ns: 'pool.ntp.org',
      dls: [0x0a000001], gss: { f: 64, s: true, z: 417 },
    });
    expect(c.adc).toHaveLength(4);
    expect(c.va?.[0]).toEqual({ e: false, n: 'Var1', i: '', u: '', t: 2, s1: 0, s2: 0, c: 0 });
  });

  it.each([
    // profile, what the read leaves out
    ['tarn-0.4.9', ['gss', 'hc', 'lt', 'adc', 'va', 'ns', 'dls']],
    ['tarn-0.6.5', ['gss', 'adc', 'va', 'ns', 'dls']],
    ['tarn-0.6.35', ['gss']],
  ])('%s leaves the keys its firmware does not have absent', async (profile, absent) => {
    const r = await connected(profile);
    const c = await r.read();
    for (const k of absent) expect(c).not.toHaveProperty(k);
    expect(c.v0).toBe(15);
  });

  it.each([
    ['0.9.0 without its timing block', namedProfile('tarn-0.9.0', { overrides: { '5432': { kind: 'short', length: 27 } } })],
    ['0.4.9 without one legacy timing value', namedProfile('tarn-0.4.9', { overrides: { '5325': { kind: 'readError' } } })],
  ])('%s answers null', async (_name, profile) => {
    const r = await connected(profile);
    expect(await finish(r.cfg.getBleDeviceConfig(r.id, r.fw))).toBeNull();
  });

  it('a short block leaves its keys at the read defaults', async () => {
    const r = await connected(namedProfile('tarn-0.9.0', { overrides: { '5434': { kind: 'short', length: 16 }, '5366': { kind: 'short', length: 2 } } }));
    const c = await r.read();
    expect([c.n0, c.n1, c.b1, c.b2]).toEqual([1, 0, 8080, false]);
  });
});

describe('saving', () => {
  it('only b0 changed: 0x5365, then the backend block with the unchanged port and TLS flag, then the commit', async () => {
    const r = await connected(namedProfile('tarn-0.9.0', { config: { b1: 9000, b2: true } }));
    const c = await r.read();
    expect(await r.save({ ...c, b0: 'example.org' }, c)).toBe(true);
    expect(r.writes()).toEqual([
      ['5365', hex(new TextEncoder().encode('example.org')), true],
      ['5366', '282301', true],
      COMMIT_NO_RESPONSE,
    ]);
  });

  it.each([
    // firmware, writes of kc 1.5
    ['tarn-0.5.0', [['5371', '0000c03f'.repeat(4), true]]],
    ['tarn-0.4.15', [['5371', '0000c03f', true], ['5372', '0000c03f', true]]],
    ['tarn-0.4.16', [['5371', '0000c03f', true], ['5372', '0000c03f', true], ['5374', '0000c03f', true], ['5375', '0000c03f', true]]],
  ])('kc 1.5 on %s', async (profile, kcWrites) => {
    const r = await connected(profile);
    const c = await r.read();
    expect(await r.save({ ...c, kc: 1.5 }, c)).toBe(true);
    expect(r.writes().slice(0, -1)).toEqual(kcWrites);
    expect(r.ins!.committed.kc).toEqual(r.fw === '0.4.15' ? [1.5, 1.5, 1, 1] : [1.5, 1.5, 1.5, 1.5]);
  });

  it.each([
    ['tarn-0.6.10', [['5431', '04000000', false]]],
    ['tarn-0.6.9', [['5431', '04000000', true]]],
    ['tarn-0.4.9', [['5313', '01', true]]],
  ])('an unchanged configuration on %s sends only the commit', async (profile, expected) => {
    const r = await connected(profile);
    const c = await r.read();
    expect(await r.save(structuredClone(c), c)).toBe(true);
    expect(r.writes()).toEqual(expected);
    expect(r.ins!.record.protocolErrors()).toEqual([]);
  });

  it('a failed third write answers false, keeps the two before and sends no commit', async () => {
    const r = await connected('tarn-0.9.0');
    const c = await r.read();
    r.ins!.faults.add({ op: 'write', char: '5324', refuse: true });
    expect(await r.save({ ...c, v: 1, v1: 11, v7: '0 0 * * * *', v8: 'P-02' }, c)).toBe(false);
    // The refused write never reaches the peer's record; nothing after it is sent.
    expect(r.writes().map((w) => w[0])).toEqual(['5312', '5432']);
    expect(r.ins!.restarts).toEqual([]);
  });

  it('a failed commit rejects', async () => {
    const r = await connected('tarn-0.9.0');
    const c = await r.read();
    r.ins!.faults.add({ op: 'write', char: '5431', refuse: true });
    await expect(r.save(c, c)).rejects.toThrow();
  });

  it.each([
    ['a port of 70000', { b1: 70000 }],
    ['a negative cleaning time beyond i32', { v1: -0x80000001 }],
    ['a cleaning time that is not whole', { v1: 1.5 }],
    ['an address beyond u32', { n1: 2 ** 32 }],
    ['256 data loggers', { dls: Array.from({ length: 256 }, (_, k) => k) }],
    ['a GSS filter beyond u16', { gss: { f: 65536, s: true, z: 417 } }],
  ])('%s answers false before any write', async (_name, change) => {
    const r = await connected('tarn-0.9.0');
    const c = await r.read();
    expect(await r.save({ ...c, ...change }, c)).toBe(false);
    expect(r.writes()).toEqual([]);
  });

  it('writes the gated descriptors that changed, and the instrument keeps them after the commit', async () => {
    const r = await connected('tarn-0.9.0');
    const c = await r.read();
    const adc = structuredClone(c.adc!);
    adc[1] = { e: true, vomi: 0.5, voma: 2.5, vami: 0, vama: 1000 };
    const next = { ...c, lt: 30, adc, ns: 'ntp.example', dls: [0xc0a80101, 0x0a000002], hc: 0.5, g1: 45.5 };
    expect(await r.save(next, c)).toBe(true);
    expect(r.writes().map((w) => w[0])).toEqual(['5433', '5373', '5390/5600', '5390/5602', '5390/5609', '5390/560a', '5431']);
    expect(r.writes()[3]![1]).toBe(hex(new TextEncoder().encode('1|0.5|2.5|0|1000')));
    expect(r.writes()[5]![1]).toBe('020101a8c00200000a');
    await advance(100);
    expect(r.ins!.committed).toMatchObject({ lt: 30, ns: 'ntp.example', dls: [0xc0a80101, 0x0a000002], g1: 45.5 });
    expect(r.ins!.committed.adc[1]).toEqual(adc[1]);
    expect(r.ins!.record.protocolErrors()).toEqual([]);
  });

  it('before 0.5.0 each changed value goes to its own characteristic', async () => {
    const r = await connected('tarn-0.4.16');
    const c = await r.read();
    expect(await r.save({ ...c, v2: 90, n1: 0x01020304, b1: 81, c1: 7, g0: 1 }, c)).toBe(true);
    expect(r.writes()).toEqual([
      ['5322', '5a000000', true],
      ['5329', '0000803f', true],
      ['532a', '00000000', true],
      ['532b', '00000000', true],
      ['5361', '04030201', true],
      ['5366', '5100', true],
      ['5369', '07000000', true],
      ['5313', '01', true],
    ]);
    expect(r.ins!.committed).toMatchObject({ v2: 90, n1: 0x01020304, b1: 81, c1: 7, g0: 1 });
  });
});
