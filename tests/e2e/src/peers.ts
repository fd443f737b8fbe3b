// The test peers' instrument and chamber models (tools/sim) on a running BlueZ-compatible service: a child
// process (peers/bluez-peers.ts under tools/sim's tsx) answering JSON-line requests.
import { spawn, type ChildProcess } from 'node:child_process';
import { existsSync } from 'node:fs';
import { join } from 'node:path';
import { createInterface } from 'node:readline';
import { sleep } from './webdriver.js';

const CALL_TIMEOUT_MS = 15_000;

function repoTop(): string {
  return process.env.SLUICE_TOP ?? join(process.cwd(), '../..');
}

export interface AttachRequest {
  /** A named instrument profile of tools/sim ("tarn-0.9.0"). */
  instrument?: string;
  /** A named chamber profile ("chamber-1.2.0"). */
  chamber?: string;
  /** The CO₂ stream's rise, ppm/s. */
  co2PerSec?: number;
  /** Paired devices are known to BlueZ without a scan (the default); unpaired ones must be heard first. */
  paired?: boolean;
  /** Instrument profile fields to replace: the fixed-mode cycle period (s), the sampling interval (ms), and
   *  configuration values (v0 warm-up, v1 cleaning, v2 acquisition, in s). */
  profile?: { cyclePeriodSec?: number; liveIntervalMs?: number; config?: Record<string, number> };
}

/** The instrument's sensor mode now, and what it sent on one characteristic since it was attached. */
export interface InstrumentTraffic {
  mode: string;
  notified: number;
  read: number;
}

export interface HandheldRequest {
  address?: string;
  /** "eTrex SE" by default. */
  name?: string;
  /** A count of generated points (distinct, the same on every run), or a list in degrees, metres and ms. */
  points?: number | { lat: number; lon: number; ele?: number | null; tMs: number }[];
  pointsPerPage?: number;
  tracks?: number;
  activePoints?: number;
  routes?: number;
  capabilities?: number;
  collections?: { guid: string; name: string }[];
  /** FIT activities its points are cut into for the file service. */
  activities?: number;
  handle?: number;
  codes?: number[];
  missingPartner?: boolean;
  /** The model's fault knobs (registration, silentAtStep, dropAtStep, badCrcAtStep, compact, chunkSize, …). */
  knobs?: Record<string, unknown>;
}

export interface HandheldState {
  /** What the last upload left on the handheld. */
  stored: {
    waypoints: { guid: string; name: string; lat: number; lon: number; ele: number; createdS: number; modifiedS: number; symbol: number }[];
    collections: { guid: string; name: string; timeS: number; waypoints: string[] }[];
  };
  /** The track points it serves, as a host decodes them, in the order a full read gets them. */
  points: { lat: number; lon: number; ele: number | null; tMs: number }[];
  /** What the host got wrong. */
  errors: string[];
  /** The start-sync requests it read, in order. */
  syncs: { syncType: number; capabilities: number; descriptors: number[]; client: string; flow: 'download' | 'upload' }[];
}

export interface FirmwareState {
  fw: string;
  installs: { transport: string; target: string; version: string | null; chunks: number; bytes: number; ok: boolean; reason?: string }[];
  /** Writes and notifications of the firmware characteristics: wall ms, the 16-bit id, the first byte. */
  traffic: { t: number; kind: 'write' | 'notify'; char: string; first: number }[];
}

export class Peers {
  private nextId = 0;
  private readonly pending = new Map<number, { resolve: (v: unknown) => void; reject: (e: Error) => void }>();

  private constructor(private readonly child: ChildProcess) {
    createInterface({ input: child.stdout! }).on('line', (line) => {
      const message = JSON.parse(line) as { id: number | null; ok: boolean; result?: unknown; error?: string };
      const waiter = message.id === null ? undefined : this.pending.get(message.id);
      if (!waiter) return;
      this.pending.delete(message.id!);
      if (message.ok) waiter.resolve(message.result);
      else waiter.reject(new Error(`peers: ${message.error}`));
    });
    child.once('exit', (code) => {
      for (const waiter of this.pending.values()) waiter.reject(new Error(`the peers process exited with ${code}`));
      this.pending.clear();
    });
  }

  /** Starts the models' process for the service whose control socket is `control`. */
  static start(control: string): Peers {
    const top = repoTop();
    const tsx = join(top, 'tools/sim/node_modules/.bin/tsx');
    if (!existsSync(tsx)) throw new Error(`${tsx} is missing: run npm ci in tools/sim`);
    const child = spawn(tsx, [join(top, 'tests/e2e/peers/bluez-peers.ts'), control], { stdio: ['pipe', 'pipe', 'inherit'] });
    return new Peers(child);
  }

  private call<T>(op: string, fields: object = {}): Promise<T> {
    const id = ++this.nextId;
    return new Promise<T>((resolve, reject) => {
      const timer = setTimeout(() => {
        this.pending.delete(id);
        reject(new Error(`peers ${op}: no answer in ${CALL_TIMEOUT_MS} ms`));
      }, CALL_TIMEOUT_MS);
      this.pending.set(id, {
        resolve: (v) => { clearTimeout(timer); resolve(v as T); },
        reject: (e) => { clearTimeout(timer); reject(e); },
      });
      this.child.stdin!.write(`${JSON.stringify({ id, op, ...fields })}\n`);
    });
  }

  /** Fresh models on the service; answers their addresses. */
  attach(request: AttachRequest): Promise<{ instrument?: string; chamber?: string }> {
    return this.call('attach', request);
  }

  /** Takes the devices off the service; answers what went wrong between the host, the service and the models. */
  detach(): Promise<string[]> {
    return this.call('detach');
  }

  /** A GLO receiver (tools/sim's model) at `address`, with its knobs (rateHz, split, packed, …). */
  glo(address: string, knobs: Record<string, unknown> = {}): Promise<string> {
    return this.call('glo', { address, knobs });
  }

  /** A fresh handheld (not paired; it pairs by passkey 012345) on the service; answers its address. */
  handheld(request: HandheldRequest = {}): Promise<{ address: string }> {
    return this.call('handheld', request);
  }

  /** The last handheld's stored upload, the points it serves and its protocol errors. */
  handheldState(): Promise<HandheldState> {
    return this.call('handheld-state');
  }

  /** The instrument's mode and its notifications and answered reads on `char` (a stream group) so far. */
  traffic(char = '5201'): Promise<InstrumentTraffic> {
    return this.call('traffic', { char });
  }

  problems(): Promise<string[]> {
    return this.call('problems');
  }

  /** The base64 of an image of `size` bytes that the models accept as firmware `name` at `version`. */
  firmwareImage(name: string, version: string, size: number): Promise<string> {
    return this.call('firmware-image', { name, version, size });
  }

  /** Per attached model: its running firmware, the installs it was asked for and its firmware traffic. */
  firmware(): Promise<Partial<Record<'instrument' | 'chamber', FirmwareState>>> {
    return this.call('firmware');
  }

  /** The configuration the instrument keeps (its committed values). */
  config(): Promise<Record<string, unknown>> {
    return this.call('config');
  }

  async stop(): Promise<void> {
    if (this.child.exitCode !== null || this.child.signalCode !== null) return;
    const exited = new Promise<void>((resolve) => this.child.once('exit', () => resolve()));
    this.child.stdin!.end();
    await Promise.race([exited, sleep(10_000)]);
    if (this.child.exitCode === null && this.child.signalCode === null) this.child.kill('SIGTERM');
  }
}
