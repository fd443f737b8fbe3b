// The instrument's own configuration: the values it keeps, the characteristics and descriptors that carry
// them for each firmware, and their exact byte layouts.
import { Reader, Writer, versionGte } from '../codec/bytes.js';

export interface AdcChannel { e: boolean; vomi: number; voma: number; vami: number; vama: number }
export interface AdcVariable { e: boolean; n: string; i: string; u: string; t: number; s1: number; s2: number; c: number }

export interface ConfigValues {
  v: number; v0: number; v1: number; v2: number; v3: number; v4: number; v5: number; v6: number;
  gss: { f: number; s: boolean; z: number };
  v7: string; v8: string;
  g0: number; g1: number; g2: number;
  n0: number; n1: number; n2: number; n3: number; n4: number;
  b0: string; b1: number; b2: boolean;
  c0: number; c1: number;
  kc: [number, number, number, number];
  hc: number;
  lt: number;
  adc: AdcChannel[];
  va: AdcVariable[];
  ns: string;
  dls: number[];
}

export function defaultConfig(): ConfigValues {
  return {
    v: 0, v0: 15, v1: 10, v2: 60, v3: 120, v4: 0, v5: 0, v6: 800,
    gss: { f: 64, s: true, z: 417 },
    v7: '0 */15 * * * *', v8: '',
    g0: 0, g1: 0, g2: 0,
    n0: 1, n1: 0, n2: 0, n3: 0, n4: 0,
    b0: '', b1: 8080, b2: false,
    c0: 0, c1: 0,
    kc: [1, 1, 1, 1],
    hc: 0.3,
    lt: 20,
    adc: Array.from({ length: 4 }, () => ({ e: false, vomi: 0, voma: 3.3, vami: 0, vama: 100 })),
    va: Array.from({ length: 4 }, (_, k) => ({ e: false, n: `Var${k + 1}`, i: '', u: '', t: 2, s1: 0, s2: 0, c: 0 })),
    ns: 'pool.ntp.org',
    dls: [],
  };
}

export function cloneConfig(c: ConfigValues): ConfigValues {
  return structuredClone(c);
}

type FieldType = 'u8' | 'u16' | 'u32' | 'i32' | 'f32' | 'bool';
const WIDTH: Record<FieldType, number> = { u8: 1, bool: 1, u16: 2, u32: 4, i32: 4, f32: 4 };

/** A number field of the configuration: where it is in the values and in its characteristic. */
interface Field { get(c: ConfigValues): number | boolean; set(c: ConfigValues, v: number): void; type: FieldType; off: number }

const num = (key: keyof ConfigValues, type: FieldType, off: number): Field => ({
  type, off,
  get: (c) => c[key] as number | boolean,
  set: (c, v) => { (c as unknown as Record<string, unknown>)[key] = type === 'bool' ? v !== 0 : v; },
});
const kcAt = (k: number, off: number): Field => ({
  type: 'f32', off, get: (c) => c.kc[k]!, set: (c, v) => { c.kc[k] = v; },
});
const gss = (key: 'f' | 's' | 'z', type: FieldType, off: number): Field => ({
  type, off, get: (c) => c.gss[key], set: (c, v) => { (c.gss as Record<string, unknown>)[key] = key === 's' ? v !== 0 : v; },
});

/** A configuration slot: a characteristic (or a descriptor of 0x5390) with its exact layout. */
export interface Slot {
  /** 16-bit id of the characteristic. */
  char: string;
  /** 16-bit id of the descriptor of 0x5390, for descriptor slots. */
  desc?: string;
  /** Exact length of a written value, or a rule for variable ones. */
  length: number | 'text' | 'dls';
  /** Readable only: the firmware takes this value from another characteristic. */
  readOnly?: boolean;
  encode(c: ConfigValues): Uint8Array;
  /** Takes a written value into the configuration. */
  decode(c: ConfigValues, b: Uint8Array): void;
  /** The written value's fields, for the traffic record. */
  fields(b: Uint8Array): Record<string, unknown>;
}

function fieldSlot(char: string, fields: [string, Field][], readOnly = false): Slot {
  const length = Math.max(...fields.map(([, f]) => f.off + WIDTH[f.type]));
  return {
    char, length, readOnly,
    encode: (c) => {
      const out = new Uint8Array(length);
      for (const [, f] of fields) out.set(encodeNumber(f.type, f.get(c)), f.off);
      return out;
    },
    decode: (c, b) => { const r = new Reader(b); for (const [, f] of fields) f.set(c, readNumber(r, f.type, f.off)); },
    fields: (b) => {
      const r = new Reader(b);
      return Object.fromEntries(fields.map(([k, f]) => [k, readNumber(r, f.type, f.off)]));
    },
  };
}

function textSlot(char: string, key: 'v7' | 'v8' | 'b0' | 'ns', desc?: string): Slot {
  return {
    char, desc, length: 'text',
    encode: (c) => new Writer().text(c[key]).done(),
    decode: (c, b) => { c[key] = new Reader(b).text(); },
    fields: (b) => ({ [key]: new Reader(b).text() }),
  };
}

function recordSlot(desc: string, kind: 'adc' | 'va', k: number): Slot {
  return {
    char: '5390', desc, length: 'text',
    encode: (c) => new Writer().text(kind === 'adc' ? adcText(c.adc[k]!) : vaText(c.va[k]!)).done(),
    decode: (c, b) => {
      const t = new Reader(b).text();
      if (kind === 'adc') c.adc[k] = parseAdc(t); else c.va[k] = parseVa(t);
    },
    fields: (b) => ({ [`${kind}${k}`]: new Reader(b).text() }),
  };
}

export function adcText(a: AdcChannel): string {
  return [a.e ? 1 : 0, a.vomi, a.voma, a.vami, a.vama].map(String).join('|');
}
export function parseAdc(t: string): AdcChannel {
  const f = t.split('|');
  const n = (i: number) => Number.parseFloat(f[i] ?? '') || 0;
  return { e: f[0] === '1', vomi: n(1), voma: n(2), vami: n(3), vama: n(4) };
}
export function vaText(v: AdcVariable): string {
  return [v.e ? 1 : 0, v.n, v.i, v.u, v.t, v.s1, v.s2, v.c].map(String).join('|');
}
export function parseVa(t: string): AdcVariable {
  const f = t.split('|');
  const int = (i: number, d: number) => { const x = Number.parseInt(f[i] ?? '', 10); return Number.isFinite(x) ? x : d; };
  return { e: f[0] === '1', n: f[1] ?? '', i: f[2] ?? '', u: f[3] ?? '', t: int(4, 2), s1: int(5, 0), s2: int(6, 0), c: int(7, 0) };
}

function encodeNumber(t: FieldType, v: number | boolean): Uint8Array {
  const n = typeof v === 'boolean' ? (v ? 1 : 0) : v;
  const w = new Writer();
  switch (t) {
    case 'u8': case 'bool': return w.u8(n).done();
    case 'u16': return w.u16(n).done();
    case 'u32': return w.u32(n).done();
    case 'i32': return w.i32(n).done();
    case 'f32': return w.f32(n).done();
  }
}

function readNumber(r: Reader, t: FieldType, off: number): number {
  switch (t) {
    case 'u8': case 'bool': return r.u8(off);
    case 'u16': return r.u16(off);
    case 'u32': return r.u32(off);
    case 'i32': return r.i32(off);
    case 'f32': return r.f32(off);
  }
}

/** Every configuration slot that a firmware version has. */
export function configSlots(fw: string): Slot[] {
  const modern = versionGte(fw, '0.5.0');
  const slots: Slot[] = [
    fieldSlot('5312', [['v', num('v', 'u8', 0)]]),
    textSlot('5324', 'v7'),
    textSlot('5328', 'v8'),
    textSlot('5365', 'b0'),
  ];
  if (modern) {
    const timing: [string, Field][] = (['v0', 'v1', 'v2', 'v3', 'v4', 'v5', 'v6'] as const).map((k, i) => [k, num(k, 'i32', 4 * i)]);
    if (versionGte(fw, '0.6.36')) timing.push(['gssF', gss('f', 'u16', 28)], ['gssS', gss('s', 'bool', 30)], ['gssZ', gss('z', 'u16', 31)]);
    slots.push(
      fieldSlot('5432', timing),
      fieldSlot('5433', [['g0', num('g0', 'f32', 0)], ['g1', num('g1', 'f32', 4)], ['g2', num('g2', 'f32', 8)]]),
      fieldSlot('5434', [['n0', num('n0', 'u8', 0)], ['n1', num('n1', 'u32', 1)], ['n2', num('n2', 'u32', 5)],
        ['n3', num('n3', 'u32', 9)], ['n4', num('n4', 'u32', 13)]]),
      fieldSlot('5366', [['b1', num('b1', 'u16', 0)], ['b2', num('b2', 'bool', 2)]]),
      fieldSlot('5368', [['c0', num('c0', 'u8', 0)], ['c1', num('c1', 'u32', 1)]]),
      fieldSlot('5371', [['kc0', kcAt(0, 0)], ['kc1', kcAt(1, 4)], ['kc2', kcAt(2, 8)], ['kc3', kcAt(3, 12)]]),
      // The other Kc characteristics still read their own constant; they are written through 0x5371.
      fieldSlot('5372', [['kc1', kcAt(1, 0)]], true),
      fieldSlot('5374', [['kc2', kcAt(2, 0)]], true),
      fieldSlot('5375', [['kc3', kcAt(3, 0)]], true),
    );
  } else {
    const legacyTiming: [string, string][] = [['5320', 'v0'], ['5321', 'v1'], ['5322', 'v2'], ['5323', 'v3'],
      ['5325', 'v4'], ['5326', 'v5'], ['5327', 'v6']];
    for (const [ch, k] of legacyTiming) slots.push(fieldSlot(ch, [[k, num(k as keyof ConfigValues, 'i32', 0)]]));
    slots.push(
      fieldSlot('5329', [['g0', num('g0', 'f32', 0)]]),
      fieldSlot('532a', [['g1', num('g1', 'f32', 0)]]),
      fieldSlot('532b', [['g2', num('g2', 'f32', 0)]]),
      fieldSlot('5360', [['n0', num('n0', 'u8', 0)]]),
      fieldSlot('5361', [['n1', num('n1', 'u32', 0)]]),
      fieldSlot('5362', [['n2', num('n2', 'u32', 0)]]),
      fieldSlot('5363', [['n3', num('n3', 'u32', 0)]]),
      fieldSlot('5364', [['n4', num('n4', 'u32', 0)]]),
      fieldSlot('5366', [['b1', num('b1', 'u16', 0)]]),
      fieldSlot('5367', [['b2', num('b2', 'bool', 0)]]),
      fieldSlot('5368', [['c0', num('c0', 'u8', 0)]]),
      fieldSlot('5369', [['c1', num('c1', 'u32', 0)]]),
      fieldSlot('5371', [['kc0', kcAt(0, 0)]]),
    );
    if (versionGte(fw, '0.4.15')) slots.push(fieldSlot('5372', [['kc1', kcAt(1, 0)]]));
    if (versionGte(fw, '0.4.16')) slots.push(fieldSlot('5374', [['kc2', kcAt(2, 0)]]), fieldSlot('5375', [['kc3', kcAt(3, 0)]]));
  }
  if (versionGte(fw, '0.4.15')) slots.push(fieldSlot('5373', [['hc', num('hc', 'f32', 0)]]));
  if (versionGte(fw, '0.6.5')) slots.push({ ...fieldSlot('5390', [['lt', num('lt', 'u16', 0)]]), desc: '5600' });
  if (versionGte(fw, '0.6.6')) {
    for (let k = 0; k < 4; k++) slots.push(recordSlot((0x5601 + k).toString(16), 'adc', k));
    for (let k = 0; k < 4; k++) slots.push(recordSlot((0x5605 + k).toString(16), 'va', k));
  }
  if (versionGte(fw, '0.6.24')) {
    slots.push(textSlot('5390', 'ns', '5609'), {
      char: '5390', desc: '560a', length: 'dls',
      encode: (c) => { const w = new Writer().u8(c.dls.length); for (const a of c.dls) w.u32(a); return w.done(); },
      decode: (c, b) => { const r = new Reader(b); c.dls = Array.from({ length: r.u8(0) }, (_, i) => r.u32(1 + 4 * i)); },
      fields: (b) => { const r = new Reader(b); return { dls: Array.from({ length: r.u8(0) }, (_, i) => r.u32(1 + 4 * i)) }; },
    });
  }
  return slots;
}

/** Checks a written value against its slot's length rule; answers what is wrong, or null. */
export function lengthProblem(slot: Slot, b: Uint8Array): string | null {
  if (slot.length === 'text') return null;
  if (slot.length === 'dls') {
    if (b.length < 1 || b.length !== 1 + 4 * b[0]!) return `data-logger list of ${b.length} bytes (count ${b[0] ?? 'missing'})`;
    return null;
  }
  return b.length === slot.length ? null : `${b.length} bytes where ${slot.length} belong`;
}

/** The configuration as the network instrument's `Config` reply carries it (keys at the top level). */
export function configToJson(c: ConfigValues, fw: string): Record<string, unknown> {
  const out: Record<string, unknown> = {
    v: c.v, v0: c.v0, v1: c.v1, v2: c.v2, v3: c.v3, v4: c.v4, v5: c.v5, v6: c.v6,
    v7: c.v7, v8: c.v8, g0: c.g0, g1: c.g1, g2: c.g2,
    n0: c.n0, n1: c.n1, n2: c.n2, n3: c.n3, n4: c.n4, b0: c.b0, b1: c.b1, b2: c.b2,
    c0: c.c0, c1: c.c1, kc: [...c.kc], hc: c.hc,
  };
  if (versionGte(fw, '0.6.36')) out.gss = { ...c.gss };
  if (versionGte(fw, '0.6.5')) out.lt = c.lt;
  if (versionGte(fw, '0.6.6')) { out.adc = c.adc.map((a) => ({ ...a })); out.va = c.va.map((v) => ({ ...v })); }
  if (versionGte(fw, '0.6.24')) { out.ns = c.ns; out.dls = [...c.dls]; }
  return out;
}

const CONFIG_KEYS = ['v', 'v0', 'v1', 'v2', 'v3', 'v4', 'v5', 'v6', 'v7', 'v8', 'g0', 'g1', 'g2', 'n0', 'n1', 'n2',
  'n3', 'n4', 'b0', 'b1', 'b2', 'c0', 'c1', 'kc', 'hc', 'gss', 'lt', 'adc', 'va', 'ns', 'dls'] as const;

/** True when a `Config` request carries configuration keys (a save), not only a password. */
export function isConfigSave(req: Record<string, unknown>): boolean {
  return CONFIG_KEYS.some((k) => k in req);
}

/** Takes the keys of a `Config` save into the values; answers the keys it could not take. */
export function applyConfigJson(c: ConfigValues, req: Record<string, unknown>): string[] {
  const bad: string[] = [];
  const r = c as unknown as Record<string, unknown>;
  for (const k of CONFIG_KEYS) {
    if (!(k in req)) continue;
    const v = req[k];
    if (k === 'kc') {
      const list = typeof v === 'number' ? [v, v, v, v] : Array.isArray(v) ? v.map(Number) : null;
      if (!list || list.some((x) => !Number.isFinite(x))) { bad.push(k); continue; }
      while (list.length < 4) list.push(list[0] ?? 1);
      c.kc = list.slice(0, 4) as ConfigValues['kc'];
    } else if (typeof r[k] === typeof v || (k === 'b2' && typeof v === 'number')) {
      r[k] = k === 'b2' ? Boolean(v) : structuredClone(v);
    } else if (v !== undefined) {
      bad.push(k);
    }
  }
  return bad;
}
