// Sensor streams of a peer: value generators and the description records the descriptors carry.
import { Writer } from '../codec/bytes.js';

export type Generator =
  | { kind: 'const'; value: number }
  /**
   * start + perSec × seconds since the acquisition began (or since power-on), plus noise of ± noise. With
   * holdSec the value stays at start for that long first and rises from then on (a chamber that takes a while
   * to respond).
   */
  | { kind: 'ramp'; start: number; perSec: number; noise?: number; holdSec?: number }
  /** The flow in L/min that follows the MFC setpoint (sccm ÷ 1000), 0 while not acquiring. */
  | { kind: 'flow' }
  | { kind: 'nan' };

/** How a stream's description record is laid out. */
export type RecordLayout =
  /** id|name|float|f3|f4|kind|unit: "float" in field 2, so its name is read as the label. */
  | 'plain'
  /** id|name|f2|f3|f4|kind|unit with no "float" in fields 1 and 2: a name without a label. */
  | 'unlabelled'
  /** id|label|float|f3|f4|kind|unit|name */
  | 'labelled'
  /** id|float|f2|f3|kind|unit|name */
  | 'float1'
  /** id|name|unit: too few fields, skipped by a reader. */
  | 'short';

export interface StreamDef {
  /** Stream id, four lower-case hex digits ("53a4"). */
  id: string;
  /** Name as the record carries it (may hold character entities). */
  name?: string;
  /** Label of a labelled record. */
  label?: string;
  /** Unit code ("PPM", "HPA") or a plain unit text. */
  unit?: string;
  /** Kind code as written: 1 flux, 2 rec, 0 sng; '' for an empty field. */
  kind?: number | '';
  layout?: RecordLayout;
  gen: Generator;
}

export interface GroupDef {
  /** 16-bit id of the group characteristic ("5201", "6001"). */
  char: string;
  streams: StreamDef[];
  /** Spread the records over this many 0x53xx descriptors (1 when absent). */
  descriptors?: number;
}

export interface GenContext {
  /** Seconds since the current acquisition started (or since power-on when none runs). */
  elapsedSec: number;
  acquiring: boolean;
  mfcSetpoint: number;
  /** A number in [0, 1) from the peer's seeded random source. */
  random(): number;
}

export function generate(g: Generator, ctx: GenContext): number {
  switch (g.kind) {
    case 'const': return g.value;
    case 'nan': return NaN;
    case 'flow': return ctx.acquiring ? ctx.mfcSetpoint / 1000 : 0;
    case 'ramp': {
      const noise = g.noise ? (ctx.random() * 2 - 1) * g.noise : 0;
      const rising = Math.max(0, ctx.elapsedSec - (g.holdSec ?? 0));
      return g.start + g.perSec * rising + noise;
    }
  }
}

/** One stream's description record text. */
export function describe(s: StreamDef): string {
  const name = s.name ?? s.id;
  const kind = s.kind === undefined ? '' : String(s.kind);
  const unit = s.unit ?? '';
  switch (s.layout ?? 'plain') {
    case 'plain': return [s.id, name, 'float', '0', '0', kind, unit].join('|');
    case 'unlabelled': return [s.id, name, '0', '0', '0', kind, unit].join('|');
    case 'labelled': return [s.id, s.label ?? '', 'float', '0', '5000', kind, unit, name].join('|');
    case 'float1': return [s.id, 'float', '0', '5000', kind, unit, name].join('|');
    case 'short': return [s.id, name, unit].join('|');
  }
}

/** The texts of a group's descriptors: its records joined by ";", spread over `descriptors` parts. */
export function groupDescriptorTexts(g: GroupDef): string[] {
  const n = Math.max(1, Math.min(g.descriptors ?? 1, g.streams.length || 1));
  const parts: string[][] = Array.from({ length: n }, () => []);
  g.streams.forEach((s, i) => parts[Math.floor((i * n) / g.streams.length)]!.push(describe(s)));
  return parts.map((p) => p.join(';'));
}

/** 16-bit ids of the descriptors that carry a group's records: 5350, 5351, ... */
export function groupDescriptorIds(g: GroupDef): string[] {
  return groupDescriptorTexts(g).map((_, i) => (0x5350 + i).toString(16));
}

/** A group value: consecutive little-endian f32, one per stream in order. */
export function encodeGroup(values: number[]): Uint8Array {
  const w = new Writer();
  for (const v of values) w.f32(v);
  return w.done();
}

/** The legacy id map: what a stream characteristic of older firmware stands for. */
export function legacyStreamId(charId: string): string {
  return charId === '53b0' ? '53f0' : charId === '53b1' ? '53f1' : charId;
}
