import { describe, expect, it } from 'vitest';
import {
  Chamber, FakeHost, Instrument, ManualClock, SimBleManager, makeChamberProfile, makeProfile, namedProfile, toBase64, u32, uuid16,
} from '../src/index.js';
import { fixture, named } from './fixtures.js';
import { rig, S } from './rig.js';

const table = fixture('host-cases.json');

function subst(v: unknown, ids: Record<string, string>): unknown {
  if (typeof v === 'string') return ids[v] ?? v;
  if (Array.isArray(v)) return v.map((x) => subst(x, ids));
  if (v && typeof v === 'object') return Object.fromEntries(Object.entries(v).map(([k, x]) => [k, subst(x, ids)]));
  return v;
}

describe('shared host case table', () => {
  it.each(named(table.cases))('%s', async (_n, c: any) => {
    const r = await rig(table.instrument.profile, { chamber: true });
    expect(r.id).toBe(table.instrument.address);
    expect(r.chamber!.address).toBe(table.chamber.address);
    await r.call('ble_connect', { deviceId: r.chamber!.address });
    await r.call('ble_discover', { deviceId: r.chamber!.address });
    const ids = { $instrument: r.id, $chamber: r.chamber!.address };
    for (const step of c.steps) {
      const p = r.call(step.cmd, subst(step.args, ids) as Record<string, unknown>);
      if ('result' in step) await expect(p, step.cmd).resolves.toEqual(step.result);
      else if ('error' in step) await expect(p, step.cmd).rejects.toBe(step.error);
      else if ('errorPrefix' in step) await expect(p, step.cmd).rejects.toMatch(new RegExp(`^${escape(step.errorPrefix)}`));
      else await expect(p, step.cmd).rejects.toEqual(expect.any(String));
    }
  });
});

function escape(s: string) { return s.replace(/[.*+?^${}()|[\]\\]/g, '\\$&'); }

describe('scanning', () => {
  function world(opts = {}) {
    const clock = new ManualClock();
    const ins = new Instrument(namedProfile('tarn-0.9.0'), clock, { runSchedule: false });
    const ch1 = new Chamber(makeChamberProfile(), clock);
    const ch2 = new Chamber(makeChamberProfile({ address: 'D0:3E:11:22:33:55', name: null, rssi: null }), clock);
    const host = new FakeHost([ins, ch1, ch2], clock, opts);
    return { clock, ins, host, done: () => { host.close(); ins.shutdown(); } };
  }
  const reports = (h: FakeHost) => h.emitted.filter((e) => e.event === 'ble://scan').map((e) => e.payload as any);

  it.each([
    [[uuid16('5300')], 3], [[uuid16('5301').toUpperCase()], 3], [['5300'], 0], [[uuid16('1800')], 0], [[], 3],
  ])('filter %j reports %i devices per round', async (services, n) => {
    const w = world();
    await w.host.invoke('ble_scan', { services });
    await w.clock.advance(2500);
    expect(reports(w.host)).toHaveLength(3 * n);
    await w.host.invoke('ble_stop_scan');
    await w.clock.advance(5000);
    expect(reports(w.host)).toHaveLength(3 * n);
    w.done();
  });

  it('reports name and signal strength as null when unknown, and the advertised services', async () => {
    const w = world();
    await w.host.invoke('ble_scan', { services: [] });
    await w.clock.advance(0);
    expect(reports(w.host)).toEqual([
      { id: 'C4:5B:BE:12:03:7F', name: 'TARN-0042', rssi: -58, services: [uuid16('5300')] },
      { id: 'D0:3E:11:22:33:44', name: 'Corvane Chamber', rssi: -64, services: [uuid16('5301')] },
      { id: 'D0:3E:11:22:33:55', name: null, rssi: null, services: [uuid16('5301')] },
    ]);
    w.done();
  });

  it('without an adapter the lookup fails with the adapter error', async () => {
    const w = world({ adapter: false });
    await expect(w.host.invoke('ble_is_connected', { deviceId: 'C4:5B:BE:12:03:7F' })).rejects.toBe('no BLE adapter found');
    await expect(w.host.invoke('ble_scan', { services: [] })).rejects.toBe('no BLE adapter found');
    w.done();
  });
});

describe('connection and notifications', () => {
  it('forwards notifications of switched-on characteristics in order as base64', async () => {
    const r = await rig('tarn-0.7.0');
    await r.subscribe('5315');
    await r.write('5431', u32(10), false);
    await r.write('5431', u32(10), false);
    await r.clock.advance(10);
    expect(r.host.emitted.filter((e) => e.event === 'ble://notify').map((e) => e.payload)).toEqual([
      { deviceId: r.id, characteristic: uuid16('5315'), value: 'Cw==' },
      { deviceId: r.id, characteristic: uuid16('5315'), value: 'AQ==' },
    ]);
  });

  it('link loss at step N: that operation fails, one ble://disconnect follows within about 2 s', async () => {
    const r = await rig('tarn-0.9.0');
    r.ins.faults.linkLossAtStep(3);
    await r.read('5308');
    await r.read('5308');
    await expect(r.read('5308')).rejects.toBe('not connected');
    expect(r.ins.record.of('linkLost')).toHaveLength(1);
    await r.clock.advance(2000);
    expect(r.host.emitted.filter((e) => e.event === 'ble://disconnect')).toEqual([{ event: 'ble://disconnect', payload: { deviceId: r.id } }]);
    await r.clock.advance(10_000);
    expect(r.host.emitted.filter((e) => e.event === 'ble://disconnect')).toHaveLength(1);
    await expect(r.call('ble_is_connected', { deviceId: r.id })).resolves.toBe(false);
  });

  it('ble_disconnect emits no ble://disconnect and later notifications stop', async () => {
    const r = await rig('tarn-0.7.0');
    await r.subscribe('5201');
    await r.write('5431', u32(10), false);
    await r.clock.advance(1000);
    await r.call('ble_disconnect', { deviceId: r.id });
    await r.clock.advance(5000);
    expect(r.host.emitted.filter((e) => e.event === 'ble://disconnect')).toEqual([]);
    expect(r.notifications('5201')).toHaveLength(1);
  });

  it('a connection refused while the instrument restarts gives the library error', async () => {
    const r = await rig('tarn-0.9.0', { connect: false });
    r.ins.faults.add({ op: 'connect', refuse: 'le-connection-abort-by-local', times: 1 });
    await expect(r.call('ble_connect', { deviceId: r.id })).rejects.toBe('le-connection-abort-by-local');
    await expect(r.call('ble_connect', { deviceId: r.id })).resolves.toBeNull();
    expect(r.ins.record.of('connectRefused')).toHaveLength(1);
  });

  it.each([
    ['delay', { delayMs: 500 }], ['drop', { drop: true }], ['refuse', { refuse: 'GATT error: busy' }], ['short', { short: 2 }],
  ] as const)('read fault: %s', async (name, rule) => {
    const r = await rig('tarn-0.9.0');
    r.ins.faults.add({ op: 'read', char: '7000', ...rule, times: 1 });
    let settled: unknown = 'pending';
    void r.read('7000').then((b) => { settled = b.length; }, (e) => { settled = e; });
    await r.clock.advance(400);
    const at400 = settled;
    await r.clock.advance(200);
    const expected: Record<string, [unknown, unknown]> = {
      delay: ['pending', 7], drop: ['pending', 'pending'], refuse: ['GATT error: busy', 'GATT error: busy'], short: [2, 2],
    };
    expect([at400, settled]).toEqual(expected[name]);
    if (name !== 'drop') expect((await r.read('7000')).length).toBe(7);
  });
});

describe('the GATT operation lock and jitter', () => {
  it('serialises operations and, with jitter, reorders only which concurrent command goes first', async () => {
    const orders = new Set<string>();
    for (let seed = 1; seed <= 12; seed++) {
      const clock = new ManualClock();
      const ins = new Instrument(makeProfile(), clock, { runSchedule: false });
      const host = new FakeHost([ins], clock, { jitter: { seed } });
      await host.invoke('ble_connect', { deviceId: ins.address });
      await host.invoke('ble_discover', { deviceId: ins.address });
      await host.invoke('ble_subscribe', { deviceId: ins.address, service: S, characteristic: uuid16('5315') });
      const chars = ['5308', '7000', '5311', '5312'];
      const done: string[] = [];
      await Promise.all(chars.map((c) => host.invoke('ble_read', { deviceId: ins.address, service: S, characteristic: uuid16(c) }).then(() => done.push(c))));
      orders.add(done.join(','));
      // One device's notifications keep their order whatever the jitter.
      await host.invoke('ble_write', { deviceId: ins.address, service: S, characteristic: uuid16('5431'), value: toBase64(u32(10)), withResponse: false });
      await host.invoke('ble_write', { deviceId: ins.address, service: S, characteristic: uuid16('5431'), value: toBase64(u32(10)), withResponse: false });
      await clock.advance(10);
      expect(host.emitted.filter((e) => e.event === 'ble://notify').map((e) => (e.payload as any).value)).toEqual(['Cw==', 'AQ==']);
      host.close(); ins.shutdown();
    }
    expect(orders.size).toBeGreaterThan(1);
  });
});

describe('BleManager over the in-process host', () => {
  it('monitors by device and lower-cased characteristic; remove unsubscribes for every listener', async () => {
    const r = await rig('tarn-0.7.0', { connect: false });
    const m = new SimBleManager(r.host);
    await m.connectToDevice(r.id);
    await m.discoverAllServicesAndCharacteristicsForDevice(r.id);
    const got: string[][] = [[], []];
    const subs = [0, 1].map((k) => m.monitorCharacteristicForDevice(r.id, S, uuid16('5315').toUpperCase(), (e, v) => { if (v) got[k]!.push(v.value!); }));
    await r.clock.advance(0);
    await m.writeCharacteristicWithoutResponseForDevice(r.id, S, uuid16('5431'), toBase64(u32(10)));
    await r.clock.advance(10);
    expect(got).toEqual([['Cw=='], ['Cw==']]);
    subs[0]!.remove();
    await r.clock.advance(0);
    await m.writeCharacteristicWithoutResponseForDevice(r.id, S, uuid16('5431'), toBase64(u32(10)));
    await r.clock.advance(10);
    expect(got).toEqual([['Cw=='], ['Cw==']]);
    expect((await m.readCharacteristicForDevice(r.id, S, uuid16('5308'))).value).toBe('AQ==');
    const chars = await m.characteristicsForDevice(r.id, S);
    expect(chars[0]).toEqual({ uuid: uuid16('5201'), value: null });
  });

  it('a failing subscription reaches the listener once with the error', async () => {
    const r = await rig('tarn-0.7.0', { connect: false });
    const m = new SimBleManager(r.host);
    const calls: [string | null, unknown][] = [];
    m.monitorCharacteristicForDevice(r.id, S, uuid16('5315'), (e, v) => calls.push([e?.message ?? null, v]));
    await r.clock.advance(0);
    expect(calls).toEqual([[`characteristic ${uuid16('5315')} not found`, null]]);
  });

  it('disconnect listeners hear a dropped link', async () => {
    const r = await rig('tarn-0.7.0', { connect: false });
    const m = new SimBleManager(r.host);
    const heard: string[] = [];
    m.onDeviceDisconnected(r.id, (_e, d) => heard.push(d!.id));
    await m.connectToDevice(r.id);
    r.ins.dropLink();
    await r.clock.advance(2000);
    expect(heard).toEqual([r.id]);
    await expect(m.readCharacteristicForDevice(r.id, S, uuid16('5308'))).rejects.toThrow(/not found|not connected/);
  });
});
