// What a peer received and sent, in order, for tests to assert on.
import type { Clock } from './clock.js';
import { shortOf } from './codec/bytes.js';

export type TrafficKind =
  | 'connect' | 'connectRefused' | 'disconnect' | 'linkLost'
  | 'read' | 'write' | 'readDescriptor' | 'writeDescriptor'
  | 'notifySwitch' | 'notify' | 'notifySuppressed'
  | 'wsOpen' | 'wsRefused' | 'wsClose' | 'wsIn' | 'wsOut'
  | 'clock' | 'protocolError';

export interface TrafficEntry {
  t: number;
  kind: TrafficKind;
  /** 16-bit id of the characteristic concerned, when there is one. */
  char?: string;
  /** 16-bit id of the descriptor concerned. */
  desc?: string;
  bytes?: Uint8Array;
  withResponse?: boolean;
  /** The write's fields as this peer understood them. */
  decoded?: unknown;
  /** Notifications on or off, for notifySwitch. */
  on?: boolean;
  /** WebSocket text or a description of what went wrong. */
  text?: string;
  /** Clock writes: the instrument's time before the write, ms. */
  modelTime?: number;
  /** Clock writes: the time written, ms. */
  written?: number;
  ok?: boolean;
}

export class TrafficRecord {
  readonly entries: TrafficEntry[] = [];
  constructor(private clock: Clock) {}

  add(e: Omit<TrafficEntry, 't'>): TrafficEntry {
    const entry = { t: this.clock.now(), ...e };
    this.entries.push(entry);
    return entry;
  }

  of(kind: TrafficKind): TrafficEntry[] { return this.entries.filter((e) => e.kind === kind); }

  /** Writes to a characteristic (16-bit id or UUID), oldest first. */
  writes(char: string): TrafficEntry[] {
    const id = char.length === 4 ? char.toLowerCase() : shortOf(char);
    return this.entries.filter((e) => e.kind === 'write' && e.char === id);
  }

  reads(char: string): TrafficEntry[] {
    const id = char.length === 4 ? char.toLowerCase() : shortOf(char);
    return this.entries.filter((e) => e.kind === 'read' && e.char === id);
  }

  descriptorWrites(char: string, desc: string): TrafficEntry[] {
    return this.entries.filter((e) => e.kind === 'writeDescriptor' && e.char === char && e.desc === desc);
  }

  /** The decoded fields of the latest write to a characteristic, or undefined. */
  lastDecoded(char: string): unknown {
    const w = this.writes(char);
    return w.length ? w[w.length - 1]!.decoded : undefined;
  }

  protocolErrors(): string[] { return this.of('protocolError').map((e) => e.text ?? ''); }

  /** True when nothing came from the other side (reads, writes, switches, frames in) after time t. */
  noTrafficSince(t: number): boolean {
    const inbound: TrafficKind[] = ['read', 'write', 'readDescriptor', 'writeDescriptor', 'notifySwitch', 'wsIn', 'connect'];
    return !this.entries.some((e) => e.t > t && inbound.includes(e.kind));
  }

  wsIn(): unknown[] { return this.of('wsIn').map((e) => (e.text !== undefined ? safeJson(e.text) : e.bytes)); }
  wsOut(): unknown[] { return this.of('wsOut').map((e) => (e.text !== undefined ? safeJson(e.text) : e.bytes)); }

  clear(): void { this.entries.length = 0; }
}

function safeJson(s: string): unknown {
  try { return JSON.parse(s); } catch { return s; }
}
