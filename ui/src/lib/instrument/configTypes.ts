// The instrument's stored configuration, with the same short keys over both links, and the helpers both
// links and the configuration screen share.

export interface GssSettings {
  /** Digital filter (u16). */
  f: number;
  /** Set the zero at start. */
  s: boolean;
  /** Zero fallback in ppm (u16). */
  z: number;
}

export interface AdcChannel {
  e: boolean;
  vomi: number;
  voma: number;
  vami: number;
  vama: number;
}

export interface AdcVariable {
  e: boolean;
  n: string;
  i: string;
  u: string;
  /** 0 sng, 1 flux, 2 rec. */
  t: number;
  s1: number;
  s2: number;
  /** 0 none, 1 single, 2 sum, 3 subtract. */
  c: number;
}

/**
 * Every key may be absent in a network reply; over Bluetooth LE the read fills all but the firmware-gated
 * ones (`gss`, `hc`, `lt`, `adc`, `va`, `ns`, `dls`).
 */
export interface InstrumentConfig {
  v?: number;
  v0?: number;
  v1?: number;
  v2?: number;
  v3?: number;
  v4?: number;
  v5?: number;
  v6?: number;
  gss?: GssSettings;
  v7?: string;
  v8?: string;
  g0?: number;
  g1?: number;
  g2?: number;
  n0?: number;
  n1?: number;
  n2?: number;
  n3?: number;
  n4?: number;
  b0?: string;
  b1?: number;
  b2?: boolean;
  c0?: number;
  c1?: number;
  kc?: number | number[];
  hc?: number;
  lt?: number;
  adc?: AdcChannel[];
  va?: AdcVariable[];
  ns?: string;
  dls?: number[];
  p?: string;
  np?: string;
  rp?: boolean;
}

export const GSS_DEFAULTS: GssSettings = { f: 64, s: true, z: 417 };

/** Dotted text of an IPv4 number whose first part is the most significant byte. */
export function ipUintToString(n: number): string {
  const u = n >>> 0;
  return [u >>> 24, (u >>> 16) & 0xff, (u >>> 8) & 0xff, u & 0xff].join('.');
}

/**
 * Dotted text to an IPv4 number: exactly four parts, each read as a decimal integer (an unreadable part
 * counts as 0). A part outside 0–255 makes the text malformed (0): it must not spill into another part.
 */
export function ipStringToUint(text: string): number {
  const parts = text.split('.');
  if (parts.length !== 4) return 0;
  const bytes = parts.map((p) => {
    const n = Number.parseInt(p, 10);
    return Number.isFinite(n) ? n : 0;
  });
  if (bytes.some((b) => b < 0 || b > 255)) return 0;
  return ((bytes[0]! << 24) | (bytes[1]! << 16) | (bytes[2]! << 8) | bytes[3]!) >>> 0;
}

/** Kc as four numbers: a single number stands for four, a shorter list is padded with its first (or 1). */
export function normaliseKc(kc: number | number[] | undefined): number[] {
  if (typeof kc === 'number') return [kc, kc, kc, kc];
  const list = Array.isArray(kc) ? kc.slice(0, 4) : [];
  const first = list[0] ?? 1;
  while (list.length < 4) list.push(first);
  return list;
}

const fieldText = (x: number | boolean | string) => (typeof x === 'boolean' ? (x ? '1' : '0') : String(x));

/** An ADC channel record as the instrument stores it: e|vomi|voma|vami|vama. */
export function adcChannelText(a: AdcChannel): string {
  return [a.e, a.vomi, a.voma, a.vami, a.vama].map(fieldText).join('|');
}

/** An ADC variable record: e|n|i|u|t|s1|s2|c. */
export function adcVariableText(v: AdcVariable): string {
  return [v.e, v.n, v.i, v.u, v.t, v.s1, v.s2, v.c].map(fieldText).join('|');
}

export function parseAdcChannel(text: string): AdcChannel {
  const f = text.split('|');
  const num = (i: number) => {
    const x = Number.parseFloat(f[i] ?? '');
    return Number.isFinite(x) ? x : 0;
  };
  return { e: f[0] === '1', vomi: num(1), voma: num(2), vami: num(3), vama: num(4) };
}

export function parseAdcVariable(text: string): AdcVariable {
  const f = text.split('|');
  const int = (i: number, fallback: number) => {
    const x = Number.parseInt(f[i] ?? '', 10);
    return Number.isFinite(x) ? x : fallback;
  };
  return { e: f[0] === '1', n: f[1] ?? '', i: f[2] ?? '', u: f[3] ?? '', t: int(4, 2), s1: int(5, 0), s2: int(6, 0), c: int(7, 0) };
}

export const roundTo6 = (x: number) => Math.round(x * 1e6) / 1e6;
