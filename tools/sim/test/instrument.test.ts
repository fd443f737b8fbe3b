import { describe, expect, it } from 'vitest';
import {
  CO2_RAMP_PPM_PER_S, Reader, Writer, encodeControlRecord, fromHex, hex, makeProfile, namedProfile, u32,
} from '../src/index.js';
import { rig } from './rig.js';

const f32s = (b: Uint8Array) => Array.from({ length: Math.floor(b.length / 4) }, (_, k) => new Reader(b).f32(4 * k));

describe('model and firmware characteristics', () => {
  it.each([
    ['tarn-0.6.36', '01', '010000060024 00'],
    ['mireo-0.6.36', '02', '020000060024 00'],
  ])('%s: 0x5308 and the 0x7000 block', async (profile, code, block) => {
    const r = await rig(profile);
    expect(hex(await r.read('5308'))).toBe(code);
    expect(hex(await r.read('7000'))).toBe(block.replace(/ /g, ''));
  });

  it('a Cuvelo has no 0x7000 and gives its version as NUL-padded text', async () => {
    const r = await rig('cuvelo-0.6.36');
    expect(hex(await r.read('5308'))).toBe('03');
    await expect(r.read('7000')).rejects.toBe(`characteristic 00007000-0000-1000-8000-00805f9b34fb not found`);
    const t = await r.read('5311');
    expect(new TextDecoder().decode(t)).toBe('0.6.36' + '\0'.repeat(10));
  });

  it.each([
    [{ kind: 'short', length: 6 } as const, (b: Uint8Array) => expect(b.length).toBe(6)],
    [{ kind: 'empty' } as const, (b: Uint8Array) => expect(b.length).toBe(0)],
  ])('an override %j changes what 0x7000 reads', async (o, check) => {
    const r = await rig(makeProfile({ firmware: '0.4.9', overrides: { '7000': o } }));
    check(await r.read('7000'));
    expect(new TextDecoder().decode(await r.read('5311')).replace(/\0+$/, '')).toBe('0.4.9');
  });

  it('overrides make a characteristic absent or fail its reads', async () => {
    const r = await rig(makeProfile({ overrides: { '5312': { kind: 'absent' }, '5328': { kind: 'readError', error: 'GATT error: insufficient authentication' } } }));
    await expect(r.read('5312')).rejects.toMatch(/not found/);
    await expect(r.read('5328')).rejects.toBe('GATT error: insufficient authentication');
  });

  it('records the clock written against the model time', async () => {
    const r = await rig('tarn-0.6.36');
    const now = r.clock.now();
    await r.write('5310', new Writer().i64(Math.round(now / 1000) + 3600).done(), true);
    const e = r.ins.record.of('clock')[0]!;
    expect(e.written! - e.modelTime!).toBe(3600_000);
    expect(r.ins.modelTime() - r.clock.now()).toBe(3600_000);
    expect(r.ins.record.protocolErrors()).toEqual([]);
  });
});

describe('manual acquisition', () => {
  it.each([
    ['tarn-0.6.36', 14, false], ['tarn-0.6.35', 9, false], ['cuvelo-0.6.36', 9, false], ['mireo-0.6.36', 14, true],
  ] as const)('%s takes a %i-byte record (with response: %s) and notifies values at the interval', async (profile, len, wr) => {
    const r = await rig(profile);
    for (const c of ['5315', '5201']) await r.subscribe(c);
    await r.write('5430', encodeControlRecord({ start: true, intervalMs: 2000, mfcSetpoint: 700 }, len === 14), wr);
    expect(r.ins.record.lastDecoded('5430')).toMatchObject({ start: true, intervalMs: 2000, mfcSetpoint: 700 });
    await r.clock.advance(300);
    expect(r.notifications('5315').map((b) => b[0])).toEqual([10, 4]);
    await r.clock.advance(10_000);
    const values = r.notifications('5201').map(f32s);
    expect(values).toHaveLength(5);
    // Group 5201: flow, supply voltage, the 53a3 slot, CO₂ rising at the set slope.
    expect(values[0]![0]).toBeCloseTo(0.7, 5);
    const co2 = values.map((v) => v[3]!);
    expect(co2[4]! - co2[0]!).toBeCloseTo(8 * CO2_RAMP_PPM_PER_S, 3);
    await r.write('5430', new Uint8Array(len), wr);
    expect(r.ins.mode).toBe('paused');
    await r.clock.advance(10_000);
    expect(r.notifications('5201')).toHaveLength(5);
    expect(r.ins.record.protocolErrors()).toEqual([]);
  });

  it('a ramp with a hold stays at its start for the hold, then rises at its slope from the acquisition start', async () => {
    const groups = makeProfile().groups;
    const co2 = groups[0]!.streams.find((s) => s.id === '53a4')!;
    co2.gen = { kind: 'ramp', start: 400, perSec: 1, holdSec: 20 };
    const r = await rig(makeProfile({ groups }));
    await r.subscribe('5201');
    await r.write('5430', encodeControlRecord({ start: true, intervalMs: 1000, mfcSetpoint: 800 }, true), false);
    await r.clock.advance(300 + 30_000);
    // One value a second from 1 s to 30 s after the start; the CO₂ is the fourth of the group.
    const values = r.notifications('5201').map((b) => f32s(b)[3]!);
    expect(values).toHaveLength(30);
    expect(values.slice(0, 20).every((v) => v === 400)).toBe(true);
    expect(values[20]).toBeCloseTo(401, 4);
    expect(values[29]! - values[20]!).toBeCloseTo(9, 3);
    expect(r.ins.record.protocolErrors()).toEqual([]);
  });

  it.each([
    ['tarn-0.6.36', 9, false, /9 bytes where 14/],
    ['tarn-0.6.35', 14, false, /14 bytes where 9/],
    ['tarn-0.6.36', 14, true, /with response on TARN/],
    ['mireo-0.6.36', 14, false, /without response on Mireo/],
  ] as const)('%s records a protocol error for %i bytes (with response: %s)', async (profile, len, wr, err) => {
    const r = await rig(profile);
    const rec = encodeControlRecord({ start: true, intervalMs: 1000, mfcSetpoint: 800 }, len === 14);
    await r.write('5430', rec, wr).catch(() => {});
    expect(r.ins.record.protocolErrors()).toEqual([expect.stringMatching(err)]);
  });

  it('a wrong-length record is refused and starts nothing', async () => {
    const r = await rig('tarn-0.6.36');
    await expect(r.write('5430', new Uint8Array(9), true)).rejects.toBe('GATT error: invalid attribute value length');
    expect(r.ins.acquisitions).toHaveLength(0);
  });

  it('firmware before 0.5.0 starts from 0x5331, 0x5327, 0x5330 and reports code 10 while acquiring', async () => {
    const r = await rig('tarn-0.4.16');
    await r.subscribe('5315');
    await r.subscribe('53a4');
    await r.write('5331', new Writer().i32(1000).done(), true);
    await r.write('5327', new Writer().i32(900).done(), true);
    await r.write('5330', Uint8Array.of(1), true);
    expect(r.ins.acquisition).toMatchObject({ intervalMs: 1000, mfcSetpoint: 900 });
    await r.clock.advance(3000);
    expect(r.notifications('5315').map((b) => b[0])).toEqual([10]);
    expect(r.notifications('53a4')).toHaveLength(3);
    await r.write('5330', Uint8Array.of(0), true);
    expect(r.notifications('5315').map((b) => b[0])).toEqual([10, 1]);
    expect(r.ins.record.protocolErrors()).toEqual([]);
  });

  it('notifications are sent only while switched on; the rest are recorded as suppressed', async () => {
    const r = await rig('tarn-0.7.0');
    await r.write('5431', u32(10), false); // live sensor monitor on
    await r.clock.advance(2000);
    expect(r.notifications('5201')).toHaveLength(0);
    expect(r.ins.record.of('notifySuppressed').filter((e) => e.char === '5201')).toHaveLength(2);
    await r.call('ble_write_descriptor', { deviceId: r.id, service: '00005300-0000-1000-8000-00805f9b34fb', characteristic: '00005201-0000-1000-8000-00805f9b34fb', descriptor: '00002902-0000-1000-8000-00805f9b34fb', value: 'AQA=' });
    await r.clock.advance(2000);
    expect(r.notifications('5201')).toHaveLength(2);
    expect(r.ins.record.of('notifySwitch')).toMatchObject([{ char: '5201', on: true }]);
  });
});

describe('fixed-mode cycle', () => {
  it('runs warmUp → startCleaning → acquiring → endCleaning → dataWrite → paused with next-cycle times', async () => {
    const r = await rig('tarn-fixed-0.7.0');
    await r.subscribe('7064');
    await r.subscribe('5315');
    const next = new Reader(await r.read('5316')).i64(0);
    expect(next).toBe(Math.round(r.clock.now() / 1000) + 900);
    await r.clock.advance(900_000 + 15_000 + 10_000 + 60_000 + 10_000 + 2_000);
    expect(r.notifications('5315').map((b) => b[0])).toEqual([2, 3, 4, 5, 6, 1]);
    const cycle = r.notifications('7064').map((b) => [b[0], new Reader(b).i64(1)]);
    expect(cycle[0]).toEqual([2, next + 900]);
    expect(cycle.at(-1)).toEqual([1, next + 900]);
    expect(r.ins.acquisitions).toMatchObject([{ source: 'cycle' }]);
  });

  it('a portable instrument reports no next cycle', async () => {
    const r = await rig('tarn-0.7.0');
    expect(new Reader(await r.read('5316')).i64(0)).toBe(0);
  });
});

describe('configuration store and restarts', () => {
  it('takes blocks of exactly their length and records a wrong one', async () => {
    const r = await rig('tarn-0.6.36');
    const v = (await import('./fixtures.js')).fixture('vectors.json');
    await r.write('5432', fromHex(v.timingBlock[1].hex), true);
    await expect(r.write('5432', fromHex(v.timingBlock[0].hex), true)).rejects.toBe('GATT error: invalid attribute value length');
    expect(r.ins.record.protocolErrors()).toEqual(['configuration 5432: 28 bytes where 33 belong']);
    expect(r.ins.record.writes('5432').map((w) => w.decoded)).toEqual([v.timingBlock[1].fields, { length: 28 }]);
  });

  it('a commit keeps the configuration over the restart; a plain restart loses what was pending', async () => {
    const r = await rig(makeProfile({ firmware: '0.7.3', restartDelayMs: 4000 }));
    await r.write('5328', new TextEncoder().encode('P-77'), true);
    await r.write('5431', u32(4), false);
    await r.clock.advance(100);
    expect(r.ins.isConnected()).toBe(false);
    await expect(r.call('ble_connect', { deviceId: r.id })).rejects.toMatch(/unreachable/);
    await r.clock.advance(4000);
    await r.call('ble_connect', { deviceId: r.id });
    await r.call('ble_discover', { deviceId: r.id });
    expect(new TextDecoder().decode(await r.read('5328'))).toBe('P-77');
    await r.write('5328', new TextEncoder().encode('lost'), true);
    await r.write('5431', u32(2), false);
    await r.clock.advance(4100);
    await r.call('ble_connect', { deviceId: r.id });
    await r.call('ble_discover', { deviceId: r.id });
    expect(new TextDecoder().decode(await r.read('5328'))).toBe('P-77');
    expect(r.host.emitted.filter((e) => e.event === 'ble://disconnect')).toHaveLength(2);
    expect(r.ins.restarts).toHaveLength(2);
  });

  it('older firmware commits with 0x5313 and keeps the Kc constants on their own characteristics', async () => {
    const r = await rig(namedProfile('tarn-0.4.15'));
    await r.write('5371', new Writer().f32(1.5).done(), true);
    await r.write('5372', new Writer().f32(1.5).done(), true);
    await r.write('5313', Uint8Array.of(1), true);
    expect(r.ins.committed.kc).toEqual([1.5, 1.5, 1, 1]);
    expect(r.ins.record.protocolErrors()).toEqual([]);
  });

  it('from 0.5.0 the four Kc constants go to 0x5371 and the others only read', async () => {
    const r = await rig('tarn-0.6.10');
    await r.write('5371', new Writer().f32(1).f32(2).f32(3).f32(4).done(), true);
    expect(new Reader(await r.read('5374')).f32(0)).toBe(3);
    await expect(r.write('5372', new Writer().f32(1.5).done(), true)).rejects.toBe('GATT error: write not permitted');
    expect(r.ins.record.protocolErrors()).toHaveLength(1);
  });

  it('descriptors of 0x5390 hold the actuator time-out, ADC records, NTP server and data loggers', async () => {
    const r = await rig('tarn-0.6.24');
    const d = (desc: string) => ({ deviceId: r.id, service: '00005300-0000-1000-8000-00805f9b34fb', characteristic: '00005390-0000-1000-8000-00805f9b34fb', descriptor: `0000${desc}-0000-1000-8000-00805f9b34fb` });
    expect(await r.call('ble_read_descriptor', d('5600'))).toBe('FAA='); // 20
    await r.call('ble_write_descriptor', { ...d('5601'), value: Buffer.from('1|0.5|4.5|0|1000').toString('base64') });
    await r.call('ble_write_descriptor', { ...d('560a'), value: Buffer.from('020100000a0200000a', 'hex').toString('base64') });
    await expect(r.call('ble_write_descriptor', { ...d('560a'), value: Buffer.from('0201000000', 'hex').toString('base64') })).rejects.toMatch(/length/);
    expect(r.ins.pending.adc[0]).toEqual({ e: true, vomi: 0.5, voma: 4.5, vami: 0, vama: 1000 });
    expect(r.ins.pending.dls).toEqual([0x0a000001, 0x0a000002]);
    expect(r.ins.record.protocolErrors()).toEqual(['configuration 5390/560a: data-logger list of 5 bytes (count 2)']);
  });
});
