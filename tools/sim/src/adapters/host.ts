// An in-process stand-in for the desktop host's Bluetooth LE bridge: the 15 `ble_` commands and the
// `ble://scan`, `ble://notify` and `ble://disconnect` events over simulated peripherals, with the host's
// results and error texts. Shaped like the page bridge's internals object (`invoke`, `listen`).
import { every, type Clock } from '../clock.js';
import { fromBase64Strict, toBase64 } from '../codec/bytes.js';
import type { CharacteristicDef, GattPeripheral, ServiceDef } from '../gatt/database.js';

export interface HostEvent<T = unknown> { event: string; payload: T }
export type UnlistenFn = () => void;
type Handler = (e: HostEvent) => void;

export interface FakeHostOptions {
  /** False: the machine has no Bluetooth LE adapter. */
  adapter?: boolean;
  /** Time between two advertisement rounds of a running scan, ms. */
  scanIntervalMs?: number;
  /** Reorders what the host leaves open: which concurrent command reaches the lock first and the order in
   *  which answers return (never the order of one device's notifications). */
  jitter?: { seed: number; maxTurns?: number };
}

export interface HostCall { cmd: string; args: Record<string, unknown>; result?: unknown; error?: string }

type Kind = 'text' | 'bool' | 'list';
const KIND_TEXT: Record<Kind, string> = { text: 'a string', bool: 'a boolean', list: 'a sequence' };

/** The argument keys and kinds of each command, in extraction order. */
const COMMANDS: Record<string, [string, Kind][]> = {
  ble_scan: [['services', 'list']],
  ble_stop_scan: [],
  ble_connect: [['deviceId', 'text']],
  ble_discover: [['deviceId', 'text']],
  ble_is_connected: [['deviceId', 'text']],
  ble_disconnect: [['deviceId', 'text']],
  ble_services: [['deviceId', 'text']],
  ble_characteristics: [['deviceId', 'text'], ['service', 'text']],
  ble_descriptors: [['deviceId', 'text'], ['service', 'text'], ['characteristic', 'text']],
  ble_read: [['deviceId', 'text'], ['service', 'text'], ['characteristic', 'text']],
  ble_write: [['deviceId', 'text'], ['service', 'text'], ['characteristic', 'text'], ['value', 'text'], ['withResponse', 'bool']],
  ble_subscribe: [['deviceId', 'text'], ['service', 'text'], ['characteristic', 'text']],
  ble_unsubscribe: [['deviceId', 'text'], ['service', 'text'], ['characteristic', 'text']],
  ble_read_descriptor: [['deviceId', 'text'], ['service', 'text'], ['characteristic', 'text'], ['descriptor', 'text']],
  ble_write_descriptor: [['deviceId', 'text'], ['service', 'text'], ['characteristic', 'text'], ['descriptor', 'text'], ['value', 'text']],
};

class HostError extends Error {}

/** Serves waiters in the order in which they began to wait. */
class FifoLock {
  private tail: Promise<void> = Promise.resolve();
  async acquire(): Promise<() => void> {
    let release!: () => void;
    const next = new Promise<void>((r) => { release = r; });
    const prev = this.tail;
    this.tail = prev.then(() => next);
    await prev;
    return release;
  }
}

interface Connection { peripheral: GattPeripheral; stopForwarder: () => void; stopWatcher: () => void }

export class FakeHost {
  readonly calls: HostCall[] = [];
  readonly emitted: HostEvent[] = [];
  private listeners = new Map<string, Set<Handler>>();
  private known = new Map<string, GattPeripheral>();
  private connected = new Map<string, Connection>();
  private discovered = new Map<GattPeripheral, ServiceDef[]>();
  private stopScan: (() => void) | null = null;
  private gattLock = new FifoLock();
  private rng: (() => number) | null;
  private extra = new Map<string, (args: Record<string, unknown>) => unknown>();
  private opts: { adapter: boolean; scanIntervalMs: number; maxTurns: number };

  constructor(readonly peripherals: GattPeripheral[], private clock: Clock, options: FakeHostOptions = {}) {
    this.opts = { adapter: options.adapter ?? true, scanIntervalMs: options.scanIntervalMs ?? 1000, maxTurns: options.jitter?.maxTurns ?? 8 };
    this.rng = options.jitter ? seeded(options.jitter.seed) : null;
  }

  /** Adds a command of the host that this fake does not model (`ping`, pairing …) for a test. */
  handle(cmd: string, fn: (args: Record<string, unknown>) => unknown): void { this.extra.set(cmd, fn); }

  /** The internals object a page would find on its window. */
  internals() {
    return { invoke: this.invoke.bind(this), listen: this.listen.bind(this) };
  }

  async listen<T = unknown>(event: string, handler: (e: HostEvent<T>) => void): Promise<UnlistenFn> {
    let set = this.listeners.get(event);
    if (!set) { set = new Set(); this.listeners.set(event, set); }
    const h = handler as Handler;
    set.add(h);
    return () => { set!.delete(h); };
  }

  private emit(event: string, payload: unknown): void {
    const e = { event, payload };
    this.emitted.push(e);
    // Events reach the page as separate jobs, each in the order it was emitted.
    queueMicrotask(() => { for (const h of [...(this.listeners.get(event) ?? [])]) h(e); });
  }

  async invoke(cmd: string, args: Record<string, unknown> = {}): Promise<unknown> {
    const call: HostCall = { cmd, args };
    this.calls.push(call);
    try {
      const result = await this.run(cmd, args);
      await this.jitter();
      call.result = result;
      return result;
    } catch (e) {
      await this.jitter();
      const text = e instanceof HostError ? e.message : e instanceof Error ? e.message : String(e);
      call.error = text;
      throw text;
    }
  }

  /** Ends the scan task, the forwarders and the watchers. */
  close(): void {
    this.stopScan?.();
    this.stopScan = null;
    for (const c of this.connected.values()) { c.stopForwarder(); c.stopWatcher(); }
    this.connected.clear();
  }

  private async jitter(): Promise<void> {
    if (!this.rng) return;
    const n = Math.floor(this.rng() * (this.opts.maxTurns + 1));
    for (let i = 0; i < n; i++) await Promise.resolve();
  }

  private async run(cmd: string, args: Record<string, unknown>): Promise<unknown> {
    const x = this.extra.get(cmd);
    if (x) return x(args);
    const keys = COMMANDS[cmd];
    if (!keys) throw new HostError(`Command ${cmd} not found`);
    const a: Record<string, unknown> = {};
    for (const [key, kind] of keys) a[key] = extract(cmd, args, key, kind);
    const id = a.deviceId as string;
    switch (cmd) {
      case 'ble_scan': return this.scan(a.services as string[]);
      case 'ble_stop_scan': this.stopScan?.(); this.stopScan = null; return null;
      case 'ble_connect': return this.connect(id);
      case 'ble_discover': return this.locked(async () => {
        const p = this.findPeripheral(id);
        if (!p.isConnected()) throw new HostError('not connected');
        this.discovered.set(p, p.database());
        return null;
      });
      case 'ble_is_connected': return this.findPeripheral(id).isConnected();
      case 'ble_disconnect': return this.disconnect(id);
      case 'ble_services': {
        const p = this.findPeripheral(id);
        return (this.discovered.get(p) ?? []).map((s) => s.uuid).sort();
      }
      case 'ble_characteristics': {
        const service = parseUuid(a.service as string);
        const p = this.findPeripheral(id);
        const prefix = service.slice(0, 6);
        return this.charSet(p).filter((c) => c.service.startsWith(prefix)).map((c) => ({ uuid: c.uuid, properties: c.properties }));
      }
      case 'ble_descriptors': {
        const service = parseUuid(a.service as string);
        const ch = parseUuid(a.characteristic as string);
        const c = this.findCharacteristic(this.findPeripheral(id), service, ch);
        return c.descriptors.map((d) => d.uuid).sort();
      }
      default: return this.gattOperation(cmd, a);
    }
  }

  private async locked<T>(fn: () => Promise<T>): Promise<T> {
    await this.jitter();
    const release = await this.gattLock.acquire();
    try { return await fn(); } finally { release(); }
  }

  private gattOperation(cmd: string, a: Record<string, unknown>): Promise<unknown> {
    return this.locked(async () => {
      const service = parseUuid(a.service as string);
      const ch = parseUuid(a.characteristic as string);
      const desc = 'descriptor' in a ? parseUuid(a.descriptor as string) : null;
      let bytes: Uint8Array = new Uint8Array(0);
      if ('value' in a) {
        try { bytes = fromBase64Strict(a.value as string); } catch (e) { throw new HostError((e as Error).message); }
      }
      const p = this.findPeripheral(a.deviceId as string);
      const c = this.findCharacteristic(p, service, ch);
      if (desc !== null && !c.descriptors.some((d) => d.uuid === desc)) {
        throw new HostError(`descriptor ${desc} not found on characteristic ${c.uuid}`);
      }
      switch (cmd) {
        case 'ble_read': return toBase64(await p.read(c.service, c.uuid));
        case 'ble_write': await p.write(c.service, c.uuid, bytes, a.withResponse as boolean); return null;
        case 'ble_subscribe': await p.setNotify(c.service, c.uuid, true); return null;
        case 'ble_unsubscribe': await p.setNotify(c.service, c.uuid, false); return null;
        case 'ble_read_descriptor': return toBase64(await p.readDescriptor(c.service, c.uuid, desc!));
        case 'ble_write_descriptor': await p.writeDescriptor(c.service, c.uuid, desc!, bytes); return null;
      }
      throw new HostError(`Command ${cmd} not found`);
    });
  }

  /** All discovered characteristics of a peripheral, ordered by characteristic UUID, then service UUID. */
  private charSet(p: GattPeripheral): CharacteristicDef[] {
    return (this.discovered.get(p) ?? []).flatMap((s) => s.characteristics)
      .sort((x, y) => cmp(x.uuid, y.uuid) || cmp(x.service, y.service));
  }

  private findCharacteristic(p: GattPeripheral, service: string, ch: string): CharacteristicDef {
    const set = this.charSet(p);
    const c = set.find((x) => x.uuid === ch && x.service === service) ?? set.find((x) => x.uuid === ch);
    if (!c) throw new HostError(`characteristic ${ch} not found`);
    return c;
  }

  private findPeripheral(id: string): GattPeripheral {
    const c = this.connected.get(id);
    if (c) return c.peripheral;
    if (!this.opts.adapter) throw new HostError('no BLE adapter found');
    const k = this.known.get(id);
    if (k) return k;
    const p = this.peripherals.find((x) => x.address === id);
    if (!p) throw new HostError(`device ${id} not found (not scanned or paired)`);
    this.known.set(id, p);
    return p;
  }

  private scan(services: string[]): null {
    if (!this.opts.adapter) throw new HostError('no BLE adapter found');
    const filter = services.map((s) => s.toLowerCase());
    const round = () => {
      for (const p of this.peripherals) {
        const ad = p.advertisement();
        if (!ad) continue;
        if (filter.length && !ad.services.some((s) => filter.some((f) => f.length >= 6 && s.length >= 6 && f.slice(0, 6) === s.toLowerCase().slice(0, 6)))) continue;
        this.known.set(p.address, p);
        this.emit('ble://scan', { id: p.address, name: ad.name, rssi: ad.rssi, services: ad.services.map((u) => u.toLowerCase()) });
      }
    };
    const stopOld = this.stopScan;
    const first = this.clock.setTimeout(round, 0);
    const stopEvery = every(this.clock, this.opts.scanIntervalMs, round);
    this.stopScan = () => { this.clock.clearTimeout(first); stopEvery(); };
    stopOld?.();
    return null;
  }

  private async connect(id: string): Promise<null> {
    const p = this.findPeripheral(id);
    if (!p.isConnected()) {
      try { await p.connect(); } catch (e) { throw new HostError((e as Error).message); }
    }
    const old = this.connected.get(id);
    const stopForwarder = p.onNotify((_s, characteristic, value) => {
      this.emit('ble://notify', { deviceId: id, characteristic, value: toBase64(value) });
    });
    const stopWatcher = every(this.clock, 2000, () => {
      if (p.isConnected()) return;
      const c = this.connected.get(id);
      if (c?.stopWatcher !== stopWatcher) return;
      this.connected.delete(id);
      c.stopForwarder();
      c.stopWatcher();
      this.emit('ble://disconnect', { deviceId: id });
    });
    this.connected.set(id, { peripheral: p, stopForwarder, stopWatcher });
    old?.stopForwarder();
    old?.stopWatcher();
    return null;
  }

  private disconnect(id: string): null {
    const c = this.connected.get(id);
    c?.stopWatcher();
    c?.stopForwarder();
    const p = this.findPeripheral(id);
    p.disconnect();
    this.connected.delete(id);
    return null;
  }
}

function extract(cmd: string, args: Record<string, unknown>, key: string, kind: Kind): unknown {
  const fail = (reason: string) => new HostError(`invalid args \`${key}\` for command \`${cmd}\`: ${reason}`);
  if (!(key in args)) throw fail(`command ${cmd} missing required key ${key}`);
  const v = args[key];
  const ok = kind === 'text' ? typeof v === 'string'
    : kind === 'bool' ? typeof v === 'boolean'
      : Array.isArray(v) && v.every((x) => typeof x === 'string');
  if (!ok) throw fail(`invalid type: ${describeJson(v)}, expected ${KIND_TEXT[kind]}`);
  return v;
}

function describeJson(v: unknown): string {
  if (v === null) return 'null';
  if (typeof v === 'string') return `string ${JSON.stringify(v)}`;
  if (typeof v === 'boolean') return `boolean \`${v}\``;
  if (typeof v === 'number') return Number.isInteger(v) ? `integer \`${v}\`` : `floating point \`${v}\``;
  if (Array.isArray(v)) return 'sequence';
  return 'map';
}

/** The UUID text forms the host accepts; answers the 36-character lower-case form. */
export function parseUuid(text: string): string {
  let t = text;
  if (t.startsWith('urn:uuid:')) t = t.slice(9);
  else if (t.length === 38 && t.startsWith('{') && t.endsWith('}')) t = t.slice(1, -1);
  let hexText: string | null = null;
  if (/^[0-9a-fA-F]{8}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{12}$/.test(t)) hexText = t.replace(/-/g, '');
  else if (/^[0-9a-fA-F]{32}$/.test(t) && t === text) hexText = t;
  if (hexText === null) {
    const why = /[^0-9a-fA-F{}:-]/.test(t) ? 'invalid character' : `invalid length: expected 32 or 36 characters, found ${text.length}`;
    throw new HostError(`invalid uuid '${text}': ${why}`);
  }
  const h = hexText.toLowerCase();
  return `${h.slice(0, 8)}-${h.slice(8, 12)}-${h.slice(12, 16)}-${h.slice(16, 20)}-${h.slice(20)}`;
}

function cmp(a: string, b: string): number { return a < b ? -1 : a > b ? 1 : 0; }

function seeded(seed: number): () => number {
  let a = seed >>> 0;
  return () => {
    a = (a + 0x6d2b79f5) >>> 0;
    let t = Math.imul(a ^ (a >>> 15), a | 1);
    t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  };
}
