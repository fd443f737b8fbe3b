// A simulated instrument behind the in-process host, on a manual clock.
import { afterEach } from 'vitest';
import {
  Chamber, FakeHost, Instrument, ManualClock, fromBase64Strict, makeChamberProfile, namedProfile, toBase64, uuid16,
  type InstrumentOptions, type InstrumentProfile,
} from '../src/index.js';

const open: { shutdown(): void }[] = [];
afterEach(() => { while (open.length) open.pop()!.shutdown(); });

export const S = uuid16('5300');

export async function rig(profile: string | InstrumentProfile, opts: InstrumentOptions & { connect?: boolean; chamber?: boolean } = {}) {
  const clock = new ManualClock();
  const p = typeof profile === 'string' ? namedProfile(profile) : profile;
  const ins = new Instrument(p, clock, opts);
  const chamber = opts.chamber ? new Chamber(makeChamberProfile(), clock) : null;
  const host = new FakeHost(chamber ? [ins, chamber] : [ins], clock);
  open.push(ins, { shutdown: () => host.close() });
  if (chamber) open.push(chamber);
  const id = ins.address;
  const call = (cmd: string, args: Record<string, unknown> = {}) => host.invoke(cmd, args);
  const read = async (char: string) => fromBase64Strict((await call('ble_read', { deviceId: id, service: S, characteristic: uuid16(char) })) as string);
  const write = (char: string, bytes: Uint8Array, withResponse: boolean) =>
    call('ble_write', { deviceId: id, service: S, characteristic: uuid16(char), value: toBase64(bytes), withResponse });
  const subscribe = (char: string) => call('ble_subscribe', { deviceId: id, service: S, characteristic: uuid16(char) });
  const notifications = (char: string) => host.emitted
    .filter((e) => e.event === 'ble://notify' && (e.payload as any).characteristic === uuid16(char))
    .map((e) => fromBase64Strict((e.payload as any).value));
  if (opts.connect !== false) {
    await call('ble_connect', { deviceId: id });
    await call('ble_discover', { deviceId: id });
  }
  return { clock, ins, host, chamber, id, call, read, write, subscribe, notifications };
}
