// The BlueZ-compatible test service (tools/sim/bluez) on a private bus, and a client of its control socket.
import { spawn, type ChildProcess } from 'node:child_process';
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { createConnection, type Socket } from 'node:net';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { sleep } from './webdriver.js';

const START_TIMEOUT_MS = 15_000;
const CALL_TIMEOUT_MS = 5_000;

export interface RecordEntry {
  seq: number;
  t_ms: number;
  op: string;
  [key: string]: unknown;
}

function repoTop(): string {
  return process.env.SLUICE_TOP ?? join(process.cwd(), '../..');
}

/** One running service: its bus address (for DBUS_SYSTEM_BUS_ADDRESS) and its control socket. */
export class BleService {
  private constructor(
    private readonly child: ChildProcess,
    private readonly dir: string,
    readonly bus: string,
    /** The control socket's path, for other clients (the test peers' models). */
    readonly controlPath: string,
    readonly control: Control,
  ) {}

  /** Starts the service with `profile` (the service's profile JSON) and connects to its control socket. */
  static async start(profile: unknown): Promise<BleService> {
    const dir = mkdtempSync(join(tmpdir(), 'sluice-e2e-bluez-'));
    const profilePath = join(dir, 'profile.json');
    writeFileSync(profilePath, JSON.stringify(profile));
    const launcher = join(repoTop(), 'tools/sim/bluez/launch.py');
    const child = spawn('/usr/bin/python3', [launcher, '--profile', profilePath, '--dir', join(dir, 'run')], {
      stdio: ['pipe', 'pipe', 'inherit'],
    });
    try {
      const first = await new Promise<string>((resolve, reject) => {
        let text = '';
        const timer = setTimeout(() => reject(new Error('the BlueZ-compatible service did not start in time')), START_TIMEOUT_MS);
        child.stdout!.on('data', (chunk: Buffer) => {
          text += chunk.toString();
          const end = text.indexOf('\n');
          if (end >= 0) {
            clearTimeout(timer);
            resolve(text.slice(0, end));
          }
        });
        child.once('exit', (code) => {
          clearTimeout(timer);
          reject(new Error(`the BlueZ-compatible service exited with ${code}`));
        });
      });
      const { bus, control } = JSON.parse(first) as { bus: string; control: string };
      return new BleService(child, dir, bus, control, await Control.connect(control));
    } catch (e) {
      await stopChild(child);
      rmSync(dir, { recursive: true, force: true });
      throw e;
    }
  }

  /** Stops the service and its bus (closing the launcher's standard input ends both) and removes its folder. */
  async stop(): Promise<void> {
    this.control.close();
    await stopChild(this.child);
    rmSync(this.dir, { recursive: true, force: true });
  }
}

async function stopChild(child: ChildProcess): Promise<void> {
  if (child.exitCode !== null || child.signalCode !== null) return;
  const exited = new Promise<void>((resolve) => child.once('exit', () => resolve()));
  child.stdin?.end();
  await Promise.race([exited, sleep(8000)]);
  if (child.exitCode === null && child.signalCode === null) {
    child.kill('SIGTERM');
    await Promise.race([exited, sleep(5000)]);
  }
}

/** The control socket: JSON lines, one answer per request id. */
export class Control {
  private nextId = 0;
  private buffer = '';
  private readonly pending = new Map<number, { resolve: (v: unknown) => void; reject: (e: Error) => void }>();

  private constructor(private readonly socket: Socket) {
    socket.on('data', (chunk: Buffer) => {
      this.buffer += chunk.toString();
      let end: number;
      while ((end = this.buffer.indexOf('\n')) >= 0) {
        const line = this.buffer.slice(0, end);
        this.buffer = this.buffer.slice(end + 1);
        const message = JSON.parse(line) as { id?: number; ok?: boolean; result?: unknown; error?: string };
        if (message.id === undefined) continue;
        const waiter = this.pending.get(message.id);
        this.pending.delete(message.id);
        if (message.ok) waiter?.resolve(message.result);
        else waiter?.reject(new Error(`control ${message.error}`));
      }
    });
    socket.on('close', () => {
      for (const waiter of this.pending.values()) waiter.reject(new Error('control socket closed'));
      this.pending.clear();
    });
  }

  static connect(path: string): Promise<Control> {
    return new Promise((resolve, reject) => {
      const socket = createConnection(path, () => resolve(new Control(socket)));
      socket.once('error', reject);
    });
  }

  call<T = unknown>(op: string, fields: Record<string, unknown> = {}): Promise<T> {
    const id = ++this.nextId;
    return new Promise<T>((resolve, reject) => {
      const timer = setTimeout(() => {
        this.pending.delete(id);
        reject(new Error(`control ${op}: no answer in ${CALL_TIMEOUT_MS} ms`));
      }, CALL_TIMEOUT_MS);
      this.pending.set(id, {
        resolve: (v) => {
          clearTimeout(timer);
          resolve(v as T);
        },
        reject: (e) => {
          clearTimeout(timer);
          reject(e);
        },
      });
      this.socket.write(JSON.stringify({ id, op, ...fields }) + '\n');
    });
  }

  records(since?: number): Promise<RecordEntry[]> {
    return this.call<RecordEntry[]>('records', since === undefined ? {} : { since });
  }

  close(): void {
    this.socket.end();
    this.socket.destroy();
  }
}

/** The 36-character lower-case form of a 16-bit id in the Bluetooth base UUID. */
export function baseUuid(short: string): string {
  return `0000${short.toLowerCase()}-0000-1000-8000-00805f9b34fb`;
}
