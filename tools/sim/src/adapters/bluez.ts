// Puts simulated peripherals on the BlueZ-compatible D-Bus service of tools/sim/bluez: starts the service (a
// private dbus-daemon plus `org.bluez`), adds each peripheral as a device whose GATT table comes from the model's
// database, attaches to it over the JSON-lines control socket and answers the service's reads, writes and
// notification switches from the model; the model's notifications go back as `notify` requests.
import { spawn, type ChildProcess } from 'node:child_process';
import { existsSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { createConnection, type Socket } from 'node:net';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { createInterface } from 'node:readline';
import { fileURLToPath } from 'node:url';
import { fromHex, hex } from '../codec/bytes.js';
import { PROP, type GattPeripheral } from '../gatt/database.js';

export const PYTHON = '/usr/bin/python3';
export const LAUNCH_SCRIPT = join(dirname(fileURLToPath(import.meta.url)), '..', '..', 'bluez', 'launch.py');

/** Why the service cannot run here, or null when it can (Debian's python3 and dbus-daemon are needed). */
export function bluezUnavailable(): string | null {
  if (!existsSync(PYTHON)) return `${PYTHON} is missing`;
  const dirs = (process.env.PATH ?? '/usr/bin:/bin').split(':');
  if (!dirs.some((d) => d && existsSync(join(d, 'dbus-daemon')))) return 'dbus-daemon is not on PATH';
  return null;
}

export interface BluezServiceOptions {
  /** The service's settings (connect_delay_ms, resolve_delay_ms, …); its defaults otherwise. */
  settings?: Record<string, number>;
  adapter?: { address?: string; name?: string };
  /** Bound on the service's start, ms. */
  startTimeoutMs?: number;
}

export interface BluezService {
  /** The bus address, for DBUS_SYSTEM_BUS_ADDRESS. */
  readonly bus: string;
  /** The control socket's path. */
  readonly control: string;
  /** Stops the service and its bus (closing the launcher's input, then signals if it lingers). */
  stop(): Promise<void>;
}

/** Starts the service on a private bus with no devices; peripherals come with `attachPeripheral`. */
export async function startBluezService(opts: BluezServiceOptions = {}): Promise<BluezService> {
  const why = bluezUnavailable();
  if (why) throw new Error(`the BlueZ-compatible service cannot run: ${why}`);
  const dir = mkdtempSync(join(tmpdir(), 'sluice-bluez-'));
  const profilePath = join(dir, 'profile.json');
  writeFileSync(profilePath, JSON.stringify({ adapter: opts.adapter ?? {}, settings: opts.settings ?? {}, devices: [] }));
  const child = spawn(PYTHON, [LAUNCH_SCRIPT, '--profile', profilePath], { stdio: ['pipe', 'pipe', 'pipe'] });
  let stderr = '';
  child.stderr!.on('data', (b: Buffer) => { stderr = (stderr + b.toString()).slice(-4000); });
  const exited = new Promise<void>((resolve) => child.once('exit', () => resolve()));
  const cleanup = () => rmSync(dir, { recursive: true, force: true });
  const stop = async () => {
    await stopChild(child, exited);
    cleanup();
  };
  try {
    const line = await firstLine(child, opts.startTimeoutMs ?? 15_000);
    const info = JSON.parse(line) as { bus?: unknown; control?: unknown };
    if (typeof info.bus !== 'string' || typeof info.control !== 'string') throw new Error(`unexpected launcher output: ${line}`);
    return { bus: info.bus, control: info.control, stop };
  } catch (e) {
    await stop();
    throw new Error(`the BlueZ-compatible service did not start: ${(e as Error).message}${stderr ? `\n${stderr}` : ''}`);
  }
}

function firstLine(child: ChildProcess, timeoutMs: number): Promise<string> {
  return new Promise((resolve, reject) => {
    const rl = createInterface({ input: child.stdout! });
    const done = (f: () => void) => { clearTimeout(timer); rl.close(); child.off('exit', onExit); f(); };
    const onExit = (code: number | null) => done(() => reject(new Error(`launcher exited with ${code}`)));
    const timer = setTimeout(() => done(() => reject(new Error(`no answer within ${timeoutMs} ms`))), timeoutMs);
    rl.once('line', (l) => done(() => resolve(l)));
    child.once('exit', onExit);
  });
}

async function stopChild(child: ChildProcess, exited: Promise<void>): Promise<void> {
  if (child.exitCode !== null || child.signalCode !== null) return;
  const within = (ms: number) => Promise.race([exited.then(() => true), new Promise<boolean>((r) => setTimeout(() => r(false), ms).unref())]);
  child.stdin?.end();
  if (await within(5000)) return;
  child.kill('SIGTERM');
  if (await within(5000)) return;
  child.kill('SIGKILL');
  await within(2000);
}

// ---- the control socket ---------------------------------------------------------------------------------

/** A request the service sends to the connection attached to a peripheral. */
export interface ServiceEvent {
  event: 'read' | 'write' | 'read_descriptor' | 'write_descriptor' | 'notify_switch' | 'link';
  req?: number;
  address: string;
  service?: string;
  char?: string;
  descriptor?: string;
  value?: string;
  type?: 'request' | 'command' | 'reliable';
  on?: boolean;
  connected?: boolean;
}

/** One JSON-lines connection to the control socket: numbered requests with bounded answers, plus the events. */
export class ControlConnection {
  private buf = '';
  private nextId = 0;
  private pending = new Map<number, { resolve(v: unknown): void; reject(e: Error): void; timer: NodeJS.Timeout }>();
  private closed = false;
  onEvent: (e: ServiceEvent) => void = () => {};
  /** Errors the service answered to requests nobody waits on ("reply"). */
  onError: (text: string) => void = () => {};

  private constructor(private sock: Socket, private timeoutMs: number) {
    sock.setEncoding('utf8');
    sock.on('data', (chunk: string) => this.take(chunk));
    sock.on('close', () => this.fail('control socket closed'));
    sock.on('error', (e) => this.fail(`control socket: ${e.message}`));
  }

  static open(path: string, timeoutMs = 5000): Promise<ControlConnection> {
    return new Promise((resolve, reject) => {
      const sock = createConnection(path);
      const timer = setTimeout(() => { sock.destroy(); reject(new Error(`control socket ${path}: no connection within ${timeoutMs} ms`)); }, timeoutMs);
      sock.once('connect', () => { clearTimeout(timer); sock.removeAllListeners('error'); resolve(new ControlConnection(sock, timeoutMs)); });
      sock.once('error', (e) => { clearTimeout(timer); reject(new Error(`control socket ${path}: ${e.message}`)); });
    });
  }

  call(op: string, fields: Record<string, unknown> = {}): Promise<unknown> {
    if (this.closed) return Promise.reject(new Error('control socket closed'));
    const id = ++this.nextId;
    return new Promise((resolve, reject) => {
      const timer = setTimeout(() => { this.pending.delete(id); reject(new Error(`${op}: no answer within ${this.timeoutMs} ms`)); }, this.timeoutMs);
      this.pending.set(id, { resolve, reject, timer });
      this.sock.write(`${JSON.stringify({ id, op, ...fields })}\n`);
    });
  }

  /** Sends without waiting: the service answers "reply" only when it fails (seen through `onError`). */
  send(op: string, fields: Record<string, unknown>): void {
    if (!this.closed) this.sock.write(`${JSON.stringify({ op, ...fields })}\n`);
  }

  close(): void {
    this.sock.end();
    this.sock.destroy();
    this.fail('control socket closed');
  }

  private take(chunk: string): void {
    this.buf += chunk;
    let nl: number;
    while ((nl = this.buf.indexOf('\n')) >= 0) {
      const line = this.buf.slice(0, nl).trim();
      this.buf = this.buf.slice(nl + 1);
      if (!line) continue;
      let msg: { id?: number | null; ok?: boolean; result?: unknown; error?: string; event?: string };
      try { msg = JSON.parse(line); } catch { this.onError(`unreadable line from the service: ${line}`); continue; }
      if (msg.event) { this.onEvent(msg as ServiceEvent); continue; }
      const p = msg.id == null ? undefined : this.pending.get(msg.id);
      if (!p) { if (!msg.ok) this.onError(msg.error ?? 'unknown error'); continue; }
      this.pending.delete(msg.id!);
      clearTimeout(p.timer);
      if (msg.ok) p.resolve(msg.result); else p.reject(new Error(msg.error ?? 'unknown error'));
    }
  }

  private fail(text: string): void {
    this.closed = true;
    for (const p of this.pending.values()) { clearTimeout(p.timer); p.reject(new Error(text)); }
    this.pending.clear();
  }
}

// ---- a peripheral on the service --------------------------------------------------------------------------

const FLAG_OF: [number, string][] = [
  [PROP.broadcast, 'broadcast'], [PROP.read, 'read'], [PROP.writeWithoutResponse, 'write-without-response'],
  [PROP.write, 'write'], [PROP.notify, 'notify'], [PROP.indicate, 'indicate'],
];

/** BlueZ's flag names for characteristic property bits. */
export function flagsOf(properties: number): string[] {
  return FLAG_OF.filter(([bit]) => properties & bit).map(([, name]) => name);
}

/** The service's device entry for a peripheral: its advertisement and its GATT table (values come from the model). */
export function deviceEntry(p: GattPeripheral, opts: Pick<AttachOptions, 'paired' | 'pairing' | 'passkey'> = {}): Record<string, unknown> {
  const ad = p.advertisement();
  return {
    address: p.address,
    name: ad?.name ?? null,
    rssi: ad?.rssi ?? null,
    uuids: ad?.services ?? [],
    paired: opts.paired ?? false,
    ...(opts.pairing ? { pairing: opts.pairing } : {}),
    ...(opts.passkey !== undefined ? { passkey: opts.passkey } : {}),
    advertising: ad !== null,
    services: p.database().map((s) => ({
      uuid: s.uuid,
      primary: s.primary,
      characteristics: s.characteristics.map((c) => ({
        uuid: c.uuid,
        flags: flagsOf(c.properties),
        descriptors: c.descriptors.map((d) => ({ uuid: d.uuid, flags: ['read', 'write'] })),
      })),
    })),
  };
}

export interface AttachOptions {
  /** The device exists from the start (no scan needed before Connect). */
  paired?: boolean;
  /** How the device pairs when the host asks it to (the service's default: "none", no agent call). */
  pairing?: 'passkey' | 'pin' | 'confirm' | 'none';
  /** The passkey a "passkey" device shows (the service's default otherwise). */
  passkey?: number;
  /** How long the service waits for the model's answer, ms. */
  timeoutMs?: number;
  /** How often the model's presence on the air is mirrored to the service, ms. */
  airPollMs?: number;
}

/** What went wrong between the model and the service, as texts (a test expects none). */
export type AdapterError = string;

/**
 * A peripheral model answering for its device on the service. Reads, writes and descriptor accesses are answered
 * from the model; notification switches and link changes are passed to it; its notifications and its own link
 * drops go back to the service; its presence on the air (restarts, power) is mirrored as advertising.
 */
export class BluezPeripheral {
  readonly errors: AdapterError[] = [];
  private linkReady: Promise<void> = Promise.resolve();
  private offs: (() => void)[] = [];
  private airTimer: NodeJS.Timeout | null = null;
  private onAir: boolean;

  private constructor(private conn: ControlConnection, readonly peripheral: GattPeripheral) {
    this.onAir = peripheral.advertisement() !== null;
  }

  static async attach(control: string, peripheral: GattPeripheral, opts: AttachOptions = {}): Promise<BluezPeripheral> {
    const conn = await ControlConnection.open(control);
    const self = new BluezPeripheral(conn, peripheral);
    conn.onEvent = (e) => self.handle(e);
    conn.onError = (t) => self.errors.push(t);
    try {
      await conn.call('add_device', { device: deviceEntry(peripheral, opts) });
      await conn.call('attach', { address: peripheral.address, chars: [], timeout_ms: opts.timeoutMs ?? 5000 });
    } catch (e) {
      conn.close();
      throw e;
    }
    self.offs.push(
      peripheral.onNotify((service, char, value) => self.request('notify', { address: peripheral.address, service, char, value: hex(value) })),
      peripheral.onLinkLost(() => self.request('drop_link', { address: peripheral.address })),
    );
    self.airTimer = setInterval(() => self.mirrorAir(), opts.airPollMs ?? 100);
    self.airTimer.unref();
    return self;
  }

  /** Leaves the service: the device goes and the model is disconnected. */
  async close(): Promise<void> {
    if (this.airTimer) clearInterval(this.airTimer);
    this.airTimer = null;
    for (const off of this.offs.splice(0)) off();
    try {
      await this.conn.call('detach', { address: this.peripheral.address });
      await this.conn.call('remove_device', { address: this.peripheral.address });
    } catch (e) {
      if (!/control socket closed/.test((e as Error).message)) this.errors.push((e as Error).message);
    }
    this.conn.close();
    this.peripheral.disconnect();
  }

  private request(op: string, fields: Record<string, unknown>): void {
    this.conn.call(op, fields).catch((e: Error) => {
      if (!/control socket closed/.test(e.message)) this.errors.push(`${op}: ${e.message}`);
    });
  }

  private mirrorAir(): void {
    const on = this.peripheral.advertisement() !== null;
    if (on === this.onAir) return;
    this.onAir = on;
    this.request('set_advertising', { address: this.peripheral.address, on });
  }

  private handle(e: ServiceEvent): void {
    const p = this.peripheral;
    if (e.event === 'link') {
      if (e.connected) {
        this.linkReady = p.connect().catch((err: Error) => {
          // The service learns of the model's advertising by polling, so a model that has just gone off air (an
          // instrument restarting) can be offered a link it refuses: on the air that is a connection attempt
          // nobody answers, not a fault of the peer's client.
          if (p.advertisement() !== null) this.errors.push(`connect: ${err.message}`);
          this.request('drop_link', { address: p.address });
        });
      } else {
        p.disconnect();
      }
      return;
    }
    if (e.event === 'notify_switch') {
      void this.linkReady
        .then(() => p.setNotify(e.service!, e.char!, e.on!))
        .catch((err: Error) => this.errors.push(`notification switch of ${e.char}: ${err.message}`));
      return;
    }
    const answer = async (): Promise<Uint8Array | void> => {
      await this.linkReady;
      switch (e.event) {
        case 'read': return p.read(e.service!, e.char!);
        case 'write': return p.write(e.service!, e.char!, fromHex(e.value ?? ''), e.type !== 'command');
        case 'read_descriptor': return p.readDescriptor(e.service!, e.char!, e.descriptor!);
        case 'write_descriptor': return p.writeDescriptor(e.service!, e.char!, e.descriptor!, fromHex(e.value ?? ''));
      }
    };
    answer().then(
      (value) => this.conn.send('reply', { address: p.address, req: e.req, ...(value ? { value: hex(value) } : {}) }),
      (err: unknown) => {
        const message = err instanceof Error ? err.message : String(err);
        this.conn.send('reply', { address: p.address, req: e.req, error: dbusErrorOf(message), message });
      },
    );
  }
}

/** The D-Bus error name BlueZ gives for a model's error text. */
export function dbusErrorOf(message: string): string {
  return /not permitted/.test(message) ? 'org.bluez.Error.NotPermitted' : 'org.bluez.Error.Failed';
}
