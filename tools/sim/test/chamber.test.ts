import { afterEach, describe, expect, it } from 'vitest';
import { CHAMBER_PROFILES, Chamber, FakeHost, ManualClock, Reader, fromBase64Strict, makeChamberProfile, uuid16 } from '../src/index.js';

const S = uuid16('5301');
const open: (() => void)[] = [];
afterEach(() => { while (open.length) open.pop()!(); });

async function chamberRig(name: string) {
  const clock = new ManualClock();
  const ch = new Chamber(structuredClone(CHAMBER_PROFILES[name]!), clock);
  const host = new FakeHost([ch], clock);
  open.push(() => { host.close(); ch.shutdown(); });
  await host.invoke('ble_connect', { deviceId: ch.address });
  await host.invoke('ble_discover', { deviceId: ch.address });
  const read = async (c: string) => fromBase64Strict((await host.invoke('ble_read', { deviceId: ch.address, service: S, characteristic: uuid16(c) })) as string);
  return { clock, ch, host, read };
}

describe('accumulation-chamber peripheral', () => {
  it('advertises service 0x5301 and carries realistic pressure, temperature and humidity', async () => {
    const r = await chamberRig('chamber-1.2.0');
    expect(r.ch.advertisement()).toEqual({ name: 'Corvane Chamber', rssi: -64, services: [S] });
    const b = await r.read('5201');
    const [p, t, h] = [0, 4, 8].map((o) => new Reader(b).f32(o));
    expect(p).toBeGreaterThan(950); expect(p).toBeLessThan(1050);
    expect(t).toBeGreaterThan(0); expect(t).toBeLessThan(40);
    expect(h).toBeGreaterThan(0); expect(h).toBeLessThan(100);
  });

  it.each([
    ['chamber-1.2.0', 'read', 7], ['chamber-7000-short', 'read', 5], ['chamber-5311', 'error', 0],
  ] as const)('%s: 0x7000 %s', async (name, how, len) => {
    const r = await chamberRig(name);
    if (how === 'read') expect((await r.read('7000')).length).toBe(len);
    else await expect(r.read('7000')).rejects.toMatch(/GATT error/);
    expect(new TextDecoder().decode(await r.read('5311')).replace(/\0+$/, '')).toBe('1.2.0');
  });

  it('notifies its group while subscribed, NaN included where the profile has it', async () => {
    const r = await chamberRig('chamber-nan');
    await r.host.invoke('ble_subscribe', { deviceId: r.ch.address, service: S, characteristic: uuid16('5201') });
    await r.clock.advance(3000);
    const values = r.host.emitted.filter((e) => e.event === 'ble://notify').map((e) => fromBase64Strict((e.payload as any).value));
    expect(values).toHaveLength(3);
    expect(Number.isNaN(new Reader(values[0]!).f32(8))).toBe(true);
  });

  it('a chamber below 0.5.0 carries each stream on its own characteristic', () => {
    const ch = new Chamber(makeChamberProfile({ firmware: '0.4.2' }), new ManualClock());
    const ids = ch.database()[0]!.characteristics.map((c) => c.uuid.slice(4, 8));
    expect(ids).toEqual(expect.arrayContaining(['53b0', '53b1', '53b2']));
    expect(ids).not.toContain('5201');
  });
});
