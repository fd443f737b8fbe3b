// A simulated peripheral: a table of characteristic handlers behind the GattPeripheral interface, with the
// notification switches, per-characteristic overrides, fault knobs and the traffic record.
import { sleep, type Clock } from '../clock.js';
import { shortOf, uuid16 } from '../codec/bytes.js';
import { Faults } from '../faults.js';
import { TrafficRecord } from '../record.js';
import { CCCD, PROP, type Advertisement, type CharacteristicDef, type GattPeripheral, type ServiceDef,
  type Unsubscribe } from './database.js';

export const ERR = {
  notConnected: 'not connected',
  readNotPermitted: 'GATT error: read not permitted',
  writeNotPermitted: 'GATT error: write not permitted',
  badLength: 'GATT error: invalid attribute value length',
  unlikely: 'GATT error: unlikely error',
  offAir: 'device unreachable: connection attempt timed out',
} as const;

/** How a characteristic of a profile is made to misbehave for good (not a one-off fault). */
export type Override =
  | { kind: 'absent' }
  | { kind: 'readError'; error?: string }
  | { kind: 'empty' }
  | { kind: 'short'; length: number };

export interface DescriptorHandler {
  read?(): Uint8Array;
  write?(value: Uint8Array): string | void;
}

export interface CharHandler {
  /** 16-bit id. */
  id: string;
  /** 16-bit id of its service. */
  service: string;
  properties: number;
  descriptors?: Record<string, DescriptorHandler>;
  read?(): Uint8Array;
  /** Answers an error text to refuse the write. */
  write?(value: Uint8Array, withResponse: boolean): string | void;
  /** The write's fields, for the record. */
  decode?(value: Uint8Array): unknown;
}

type NotifyListener = (service: string, characteristic: string, value: Uint8Array) => void;

export abstract class SimPeripheral implements GattPeripheral {
  readonly faults = new Faults();
  readonly record: TrafficRecord;
  protected connected = false;
  /** False while the peer is off the air (restarting, switched off). */
  protected onAir = true;
  /** Refuse connection attempts (the peer is present but does not accept). */
  refuseConnections = false;
  private switches = new Set<string>();
  private notifyListeners = new Set<NotifyListener>();
  private lostListeners = new Set<() => void>();
  private handlers = new Map<string, CharHandler>();

  constructor(readonly address: string, readonly clock: Clock, protected overrides: Record<string, Override> = {}) {
    this.record = new TrafficRecord(clock);
  }

  /** The characteristic table; called again whenever the table may have changed. */
  protected abstract buildHandlers(): CharHandler[];
  protected abstract currentAdvertisement(): Advertisement;
  /** The UUID of a service or characteristic id of the table (a 16-bit id of the Bluetooth base by default). */
  protected uuidOf(id: string): string { return uuid16(id); }

  protected rebuild(): void {
    this.handlers.clear();
    for (const h of this.buildHandlers()) {
      if (this.overrides[h.id]?.kind === 'absent') continue;
      this.handlers.set(h.id, h);
    }
  }

  advertisement(): Advertisement | null { return this.onAir ? this.currentAdvertisement() : null; }

  database(): ServiceDef[] {
    const services = new Map<string, ServiceDef>();
    for (const h of this.handlers.values()) {
      const su = this.uuidOf(h.service);
      let s = services.get(su);
      if (!s) { s = { uuid: su, primary: true, characteristics: [] }; services.set(su, s); }
      const descs = Object.keys(h.descriptors ?? {}).map((d) => ({ uuid: uuid16(d) }));
      if (h.properties & (PROP.notify | PROP.indicate)) descs.push({ uuid: CCCD });
      const c: CharacteristicDef = { uuid: this.uuidOf(h.id), service: su, properties: h.properties, descriptors: descs };
      s.characteristics.push(c);
    }
    return [...services.values()];
  }

  isConnected(): boolean { return this.connected; }

  async connect(): Promise<void> {
    const f = this.faults.take('connect');
    if (f?.delayMs) await sleep(this.clock, f.delayMs);
    if (f?.drop) return new Promise<void>(() => {});
    if (!this.onAir || this.refuseConnections || f?.refuse) {
      this.record.add({ kind: 'connectRefused' });
      throw new Error(typeof f?.refuse === 'string' ? f.refuse : ERR.offAir);
    }
    if (!this.connected) {
      this.connected = true;
      this.record.add({ kind: 'connect' });
      this.onConnected();
    }
  }

  disconnect(): void {
    if (!this.connected) return;
    this.connected = false;
    this.switches.clear();
    this.record.add({ kind: 'disconnect' });
    this.onDisconnected();
  }

  /** The peer drops the link itself. */
  dropLink(): void {
    if (!this.connected) return;
    this.connected = false;
    this.switches.clear();
    this.record.add({ kind: 'linkLost' });
    this.onDisconnected();
    for (const l of [...this.lostListeners]) l();
  }

  protected onConnected(): void {}
  protected onDisconnected(): void {}

  onNotify(listener: NotifyListener): Unsubscribe {
    this.notifyListeners.add(listener);
    return () => this.notifyListeners.delete(listener);
  }

  onLinkLost(listener: () => void): Unsubscribe {
    this.lostListeners.add(listener);
    return () => this.lostListeners.delete(listener);
  }

  /** Whether notifications of a characteristic are switched on. */
  notifying(id: string): boolean { return this.switches.has(id); }

  /** Sends a notification when the link is up and the switch is on; records it either way. */
  protected notify(id: string, value: Uint8Array): void {
    const h = this.handlers.get(id);
    if (!h) return;
    if (!this.connected || !this.switches.has(id)) {
      this.record.add({ kind: 'notifySuppressed', char: id, bytes: value });
      return;
    }
    this.record.add({ kind: 'notify', char: id, bytes: value });
    const su = this.uuidOf(h.service);
    const cu = this.uuidOf(id);
    for (const l of [...this.notifyListeners]) l(su, cu, value);
  }

  /** Common entry of every GATT operation: link state, link-loss step, fault rule, delay. */
  private async enter(op: 'read' | 'write' | 'readDescriptor' | 'writeDescriptor' | 'subscribe', id: string) {
    if (!this.connected) throw new Error(ERR.notConnected);
    if (this.faults.step()) {
      this.dropLink();
      throw new Error(ERR.notConnected);
    }
    const f = this.faults.take(op, { char: id });
    if (f?.delayMs) await sleep(this.clock, f.delayMs);
    if (f?.drop) return new Promise<never>(() => {});
    if (!this.connected) throw new Error(ERR.notConnected);
    if (f?.refuse) throw new Error(typeof f.refuse === 'string' ? f.refuse : ERR.unlikely);
    return f;
  }

  private handler(characteristic: string): CharHandler {
    const id = shortOf(characteristic);
    const h = this.handlers.get(id);
    if (!h) throw new Error(`characteristic ${characteristic} not found`);
    return h;
  }

  async read(_service: string, characteristic: string): Promise<Uint8Array> {
    const h = this.handler(characteristic);
    const f = await this.enter('read', h.id);
    const o = this.overrides[h.id];
    let value: Uint8Array;
    if (o?.kind === 'readError') {
      this.record.add({ kind: 'read', char: h.id, ok: false });
      throw new Error(o.error ?? ERR.readNotPermitted);
    }
    if (!h.read || !(h.properties & PROP.read)) {
      this.record.add({ kind: 'read', char: h.id, ok: false });
      throw new Error(ERR.readNotPermitted);
    }
    value = h.read();
    if (o?.kind === 'empty') value = new Uint8Array(0);
    if (o?.kind === 'short') value = value.slice(0, o.length);
    if (f?.short !== undefined) value = value.slice(0, f.short);
    this.record.add({ kind: 'read', char: h.id, bytes: value, ok: true });
    return value;
  }

  async write(_service: string, characteristic: string, value: Uint8Array, withResponse: boolean): Promise<void> {
    const h = this.handler(characteristic);
    await this.enter('write', h.id);
    const entry = this.record.add({ kind: 'write', char: h.id, bytes: value.slice(), withResponse });
    const allowed = withResponse ? PROP.write : PROP.writeWithoutResponse;
    if (!h.write || !(h.properties & allowed)) {
      entry.ok = false;
      this.protocolError(`write ${withResponse ? 'with' : 'without'} response to ${h.id}, which does not take it`);
      throw new Error(ERR.writeNotPermitted);
    }
    if (h.decode) entry.decoded = h.decode(value);
    const err = h.write(value, withResponse);
    entry.ok = !err;
    // A write without response cannot report anything back to the central.
    if (err && withResponse) throw new Error(err);
  }

  async readDescriptor(_service: string, characteristic: string, descriptor: string): Promise<Uint8Array> {
    const h = this.handler(characteristic);
    const d = shortOf(descriptor);
    await this.enter('readDescriptor', h.id);
    let value: Uint8Array;
    if (descriptor.toLowerCase() === CCCD) {
      value = Uint8Array.of(this.switches.has(h.id) ? 1 : 0, 0);
    } else {
      const dh = h.descriptors?.[d];
      if (!dh) throw new Error(`descriptor ${descriptor} not found on characteristic ${characteristic}`);
      if (!dh.read) throw new Error(ERR.readNotPermitted);
      value = dh.read();
    }
    this.record.add({ kind: 'readDescriptor', char: h.id, desc: d, bytes: value });
    return value;
  }

  async writeDescriptor(_service: string, characteristic: string, descriptor: string, value: Uint8Array): Promise<void> {
    const h = this.handler(characteristic);
    const d = shortOf(descriptor);
    await this.enter('writeDescriptor', h.id);
    this.record.add({ kind: 'writeDescriptor', char: h.id, desc: d, bytes: value.slice() });
    if (descriptor.toLowerCase() === CCCD) {
      if (value.length !== 2) { this.protocolError(`notification switch of ${h.id} written with ${value.length} bytes`); throw new Error(ERR.badLength); }
      this.setSwitch(h, value[0] !== 0);
      return;
    }
    const dh = h.descriptors?.[d];
    if (!dh) throw new Error(`descriptor ${descriptor} not found on characteristic ${characteristic}`);
    if (!dh.write) throw new Error(ERR.writeNotPermitted);
    const err = dh.write(value);
    if (err) throw new Error(err);
  }

  async setNotify(_service: string, characteristic: string, on: boolean): Promise<void> {
    const h = this.handler(characteristic);
    await this.enter('subscribe', h.id);
    if (!(h.properties & (PROP.notify | PROP.indicate))) throw new Error('GATT error: notifications not supported');
    this.setSwitch(h, on);
  }

  private setSwitch(h: CharHandler, on: boolean): void {
    if (on) this.switches.add(h.id); else this.switches.delete(h.id);
    this.record.add({ kind: 'notifySwitch', char: h.id, on });
  }

  protocolError(text: string): void { this.record.add({ kind: 'protocolError', text }); }
}
