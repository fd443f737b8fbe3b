// The instrument's configuration over Bluetooth LE: the characteristics and descriptors of service 0x5300
// that carry it changed with the firmware; reading takes what is there, saving writes only what changed, in a
// fixed order, and ends with the commit that makes the instrument store it and restart.
import { b64ToBytes, getBleManager, TARN_SERVICE_UUID } from '../ble';
import { versionGte } from '../gates/firmware';
import {
  adcChannelText,
  adcVariableText,
  GSS_DEFAULTS,
  normaliseKc,
  parseAdcChannel,
  parseAdcVariable,
  roundTo6,
  type AdcChannel,
  type AdcVariable,
  type GssSettings,
  type InstrumentConfig,
} from './configTypes';
import { bleCarries } from './configGates';
import { bytesToB64, pack, readBytes, uuidOf, writeBytes, type LeField } from './gatt';
import { ManagementCommand, writeManagementCode } from './management';

const S = TARN_SERVICE_UUID;
const EXTRA = '5390';
const LT_DESC = '5600';
const ADC_DESCS = ['5601', '5602', '5603', '5604'];
const VA_DESCS = ['5605', '5606', '5607', '5608'];
const NS_DESC = '5609';
const DLS_DESC = '560a';
const TIMING_KEYS = ['v0', 'v1', 'v2', 'v3', 'v4', 'v5', 'v6'] as const;
const LEGACY_TIMING = ['5320', '5321', '5322', '5323', '5325', '5326', '5327'];
const LEGACY_KC = ['5371', '5372', '5374', '5375'];
const DEFAULT_LT = 20;

/** From 0.5.0 the values travel in blocks; before, one characteristic each. */
const modern = (fw: string) => versionGte(fw, 0, 5, 0);
const hasGss = (fw: string) => bleCarries(fw, 'gss');
const hasHc = (fw: string) => bleCarries(fw, 'chamberHeight');
const hasLt = (fw: string) => bleCarries(fw, 'actuatorTimeout');
const hasAdc = (fw: string) => bleCarries(fw, 'adc');
const hasNtp = (fw: string) => bleCarries(fw, 'ntp');
const hasDataloggers = (fw: string) => bleCarries(fw, 'dataloggers');
/** Kc characteristics a firmware before 0.5.0 has. */
const legacyKcChars = (fw: string) =>
  LEGACY_KC.slice(0, bleCarries(fw, 'kcPerSensor') ? 4 : bleCarries(fw, 'separateKc') ? 2 : 1);

// ---- bytes -------------------------------------------------------------------------------------------------

const dv = (b: Uint8Array) => new DataView(b.buffer, b.byteOffset, b.byteLength);
/** A value that holds at least `n` bytes, else none. */
const atLeast = (b: Uint8Array | null, n: number) => (b && b.length >= n ? b : null);
const u8 = (b: Uint8Array | null) => atLeast(b, 1)?.[0];
const u16 = (b: Uint8Array | null, o = 0) => (atLeast(b, o + 2) ? dv(b!).getUint16(o, true) : undefined);
const u32 = (b: Uint8Array | null, o = 0) => (atLeast(b, o + 4) ? dv(b!).getUint32(o, true) : undefined);
const i32 = (b: Uint8Array | null, o = 0) => (atLeast(b, o + 4) ? dv(b!).getInt32(o, true) : undefined);
const f32 = (b: Uint8Array | null, o = 0) => (atLeast(b, o + 4) ? dv(b!).getFloat32(o, true) : undefined);

const utf8In = new TextDecoder('utf-8');
const utf8Out = new TextEncoder();
/** A text ends at its first NUL byte. */
function text(b: Uint8Array | null): string | undefined {
  if (!b) return undefined;
  const nul = b.indexOf(0);
  return utf8In.decode(nul < 0 ? b : b.subarray(0, nul));
}

// ---- the manager ---------------------------------------------------------------------------------------------

async function readDescriptor(deviceId: string, desc: string): Promise<Uint8Array | null> {
  try {
    const { value } = await getBleManager().readDescriptorForDevice(deviceId, S, uuidOf(EXTRA), uuidOf(desc));
    const bytes = value ? b64ToBytes(value) : null;
    return bytes && bytes.length > 0 ? bytes : null;
  } catch {
    return null;
  }
}

async function writeDescriptor(deviceId: string, desc: string, bytes: Uint8Array): Promise<void> {
  await getBleManager().writeDescriptorForDevice(deviceId, S, uuidOf(EXTRA), uuidOf(desc), bytesToB64(bytes));
}

// ---- reading -------------------------------------------------------------------------------------------------

/** The configuration, or null when the timing values cannot be read. Every other missing value takes its default. */
export async function getBleDeviceConfig(deviceId: string, fw: string): Promise<InstrumentConfig | null> {
  const read = (char: string) => readBytes(deviceId, S, char);
  const cfg: InstrumentConfig = { v: u8(await read('5312')) ?? 0 };

  if (modern(fw)) {
    const block = atLeast(await read('5432'), 28);
    if (!block) return null;
    TIMING_KEYS.forEach((k, i) => (cfg[k] = i32(block, 4 * i)!));
    if (hasGss(fw)) {
      cfg.gss = block.length >= 33 ? { f: u16(block, 28)!, s: block[30] !== 0, z: u16(block, 31)! } : { ...GSS_DEFAULTS };
    }
  } else {
    for (const [i, char] of LEGACY_TIMING.entries()) {
      const value = i32(await read(char));
      if (value === undefined) return null;
      cfg[TIMING_KEYS[i]!] = value;
    }
  }
  cfg.v7 = text(await read('5324')) ?? '1';
  cfg.v8 = text(await read('5328')) ?? '';

  if (modern(fw)) {
    const pos = atLeast(await read('5433'), 12);
    cfg.g0 = f32(pos, 0) ?? 0;
    cfg.g1 = f32(pos, 4) ?? 0;
    cfg.g2 = f32(pos, 8) ?? 0;
    const net = atLeast(await read('5434'), 17);
    cfg.n0 = u8(net) ?? 1;
    cfg.n1 = u32(net, 1) ?? 0;
    cfg.n2 = u32(net, 5) ?? 0;
    cfg.n3 = u32(net, 9) ?? 0;
    cfg.n4 = u32(net, 13) ?? 0;
    cfg.b0 = text(await read('5365')) ?? '';
    const backend = atLeast(await read('5366'), 3);
    cfg.b1 = u16(backend) ?? 8080;
    cfg.b2 = backend ? backend[2] !== 0 : false;
    const calc = atLeast(await read('5368'), 5);
    cfg.c0 = u8(calc) ?? 0;
    cfg.c1 = u32(calc, 1) ?? 0;
  } else {
    cfg.g0 = f32(await read('5329')) ?? 0;
    cfg.g1 = f32(await read('532a')) ?? 0;
    cfg.g2 = f32(await read('532b')) ?? 0;
    cfg.n0 = u8(await read('5360')) ?? 1;
    cfg.n1 = u32(await read('5361')) ?? 0;
    cfg.n2 = u32(await read('5362')) ?? 0;
    cfg.n3 = u32(await read('5363')) ?? 0;
    cfg.n4 = u32(await read('5364')) ?? 0;
    cfg.b0 = text(await read('5365')) ?? '';
    cfg.b1 = u16(await read('5366')) ?? 8080;
    const tls = u8(await read('5367'));
    cfg.b2 = tls !== undefined ? tls !== 0 : false;
    cfg.c0 = u8(await read('5368')) ?? 0;
    cfg.c1 = u32(await read('5369')) ?? 0;
  }

  const kcChars = modern(fw) ? LEGACY_KC : legacyKcChars(fw);
  const kc: number[] = [];
  for (const char of kcChars) {
    const value = f32(await read(char));
    kc.push(value === undefined ? 1 : roundTo6(value));
  }
  cfg.kc = normaliseKc(kc);
  if (hasHc(fw)) {
    const hc = f32(await read('5373'));
    if (hc !== undefined) cfg.hc = roundTo6(hc);
  }

  if (hasLt(fw)) {
    const lt = u16(await readDescriptor(deviceId, LT_DESC));
    if (lt !== undefined) cfg.lt = lt;
  }
  if (hasAdc(fw)) {
    const adc: AdcChannel[] = [];
    for (const d of ADC_DESCS) adc.push(parseAdcChannel(text(await readDescriptor(deviceId, d)) ?? ''));
    const va: AdcVariable[] = [];
    for (const d of VA_DESCS) va.push(parseAdcVariable(text(await readDescriptor(deviceId, d)) ?? ''));
    cfg.adc = adc;
    cfg.va = va;
  }
  if (hasNtp(fw)) {
    const ns = text(await readDescriptor(deviceId, NS_DESC));
    if (ns !== undefined) cfg.ns = ns;
  }
  if (hasDataloggers(fw)) {
    const dls = await readDescriptor(deviceId, DLS_DESC);
    const count = u8(dls);
    if (dls && count !== undefined && dls.length >= 1 + 4 * count) {
      cfg.dls = Array.from({ length: count }, (_, k) => u32(dls, 1 + 4 * k)!);
    }
  }
  return cfg;
}

// ---- saving --------------------------------------------------------------------------------------------------

const RANGE = { u8: [0, 0xff], u16: [0, 0xffff], u32: [0, 0xffffffff], i32: [-0x80000000, 0x7fffffff] } as const;
type IntType = keyof typeof RANGE;

const fits = (x: unknown, t: IntType) => Number.isInteger(x) && (x as number) >= RANGE[t][0] && (x as number) <= RANGE[t][1];
const finite = (x: unknown) => typeof x === 'number' && Number.isFinite(x);

/**
 * Whether every value the save may write fits its wire type: a value that does not must never reach the
 * instrument cut to its low bits (a port of 70000 would arrive as 4464).
 */
export function fitsWireTypes(c: InstrumentConfig): boolean {
  const ints: [unknown, IntType][] = [
    [c.v, 'u8'], [c.n0, 'u8'], [c.c0, 'u8'], [c.b1, 'u16'], [c.lt, 'u16'],
    [c.n1, 'u32'], [c.n2, 'u32'], [c.n3, 'u32'], [c.n4, 'u32'], [c.c1, 'u32'],
    ...TIMING_KEYS.map((k): [unknown, IntType] => [c[k], 'i32']),
  ];
  if (c.gss) ints.push([c.gss.f, 'u16'], [c.gss.z, 'u16']);
  if (ints.some(([x, t]) => x !== undefined && !fits(x, t))) return false;
  if ([c.g0, c.g1, c.g2, c.hc].some((x) => x !== undefined && !finite(x))) return false;
  if (c.kc !== undefined && !normaliseKc(c.kc).every(finite)) return false;
  if (c.dls && (c.dls.length > 0xff || !c.dls.every((x) => fits(x, 'u32')))) return false;
  return true;
}

const changed = (a: unknown, b: unknown) => a !== b;
const gssOf = (g: GssSettings | undefined): GssSettings => ({ ...GSS_DEFAULTS, ...(g ?? {}) });
const gssChanged = (a?: GssSettings, b?: GssSettings) => {
  const x = gssOf(a);
  const y = gssOf(b);
  return x.f !== y.f || x.s !== y.s || x.z !== y.z;
};

/**
 * Writes what differs between `next` and `read`, each write with response unless stated, in a fixed order;
 * the first failed write answers false (the earlier ones stay applied) and no commit follows. Answers false
 * before any write when a value does not fit its wire type. Rejects when the commit (from 0.5.0) fails.
 */
export async function saveBleDeviceConfig(
  deviceId: string,
  fw: string,
  next: InstrumentConfig,
  read: InstrumentConfig,
): Promise<boolean> {
  if (!fitsWireTypes(next)) return false;
  const steps: (() => Promise<void>)[] = [];
  const char = (id: string, bytes: Uint8Array) => steps.push(() => writeBytes(deviceId, S, id, bytes, true));
  const desc = (id: string, bytes: Uint8Array) => steps.push(() => writeDescriptor(deviceId, id, bytes));
  const utf8 = (t: string | undefined) => utf8Out.encode(t ?? '');

  if (changed(next.v, read.v)) char('5312', pack(['u8', next.v ?? 0]));

  const timingChanged = TIMING_KEYS.some((k) => changed(next[k], read[k]));
  if (modern(fw)) {
    if (timingChanged || (hasGss(fw) && gssChanged(next.gss, read.gss))) {
      const fields: LeField[] = TIMING_KEYS.map((k): LeField => ['i32', next[k] ?? 0]);
      if (hasGss(fw)) {
        const g = gssOf(next.gss);
        fields.push(['u16', g.f], ['u8', g.s ? 1 : 0], ['u16', g.z]);
      }
      char('5432', pack(...fields));
    }
  } else {
    TIMING_KEYS.forEach((k, i) => {
      if (changed(next[k], read[k])) char(LEGACY_TIMING[i]!, pack(['i32', next[k] ?? 0]));
    });
  }

  if (changed(next.v7, read.v7)) char('5324', utf8(next.v7));
  if (changed(next.v8, read.v8)) char('5328', utf8(next.v8));

  const g = [next.g0 ?? 0, next.g1 ?? 0, next.g2 ?? 0];
  if (changed(next.g0, read.g0) || changed(next.g1, read.g1) || changed(next.g2, read.g2)) {
    if (modern(fw)) char('5433', pack(...g.map((x): LeField => ['f32', x])));
    else ['5329', '532a', '532b'].forEach((id, k) => char(id, pack(['f32', g[k]!])));
  }

  const netKeys = ['n0', 'n1', 'n2', 'n3', 'n4'] as const;
  if (modern(fw)) {
    if (netKeys.some((k) => changed(next[k], read[k]))) {
      char('5434', pack(['u8', next.n0 ?? 1], ...netKeys.slice(1).map((k): LeField => ['u32', next[k] ?? 0])));
    }
    if (changed(next.b0, read.b0)) char('5365', utf8(next.b0));
    if (changed(next.b0, read.b0) || changed(next.b1, read.b1) || changed(next.b2, read.b2)) {
      char('5366', pack(['u16', next.b1 ?? 8080], ['u8', next.b2 ? 1 : 0]));
    }
    if (changed(next.c0, read.c0) || changed(next.c1, read.c1)) {
      char('5368', pack(['u8', next.c0 ?? 0], ['u32', next.c1 ?? 0]));
    }
  } else {
    if (changed(next.n0, read.n0)) char('5360', pack(['u8', next.n0 ?? 1]));
    netKeys.slice(1).forEach((k, i) => {
      if (changed(next[k], read[k])) char(`536${i + 1}`, pack(['u32', next[k] ?? 0]));
    });
    if (changed(next.b0, read.b0)) char('5365', utf8(next.b0));
    if (changed(next.b1, read.b1)) char('5366', pack(['u16', next.b1 ?? 8080]));
    if (changed(next.b2, read.b2)) char('5367', pack(['u8', next.b2 ? 1 : 0]));
    if (changed(next.c0, read.c0)) char('5368', pack(['u8', next.c0 ?? 0]));
    if (changed(next.c1, read.c1)) char('5369', pack(['u32', next.c1 ?? 0]));
  }

  const kc = normaliseKc(next.kc);
  const kcRead = normaliseKc(read.kc);
  if (kc.some((x, k) => x !== kcRead[k])) {
    if (modern(fw)) char('5371', pack(...kc.map((x): LeField => ['f32', x])));
    else legacyKcChars(fw).forEach((id, k) => char(id, pack(['f32', kc[k]!])));
  }

  if (hasHc(fw) && next.hc !== undefined && next.hc !== (read.hc ?? 0)) char('5373', pack(['f32', next.hc]));
  if (hasLt(fw) && next.lt !== undefined && next.lt !== (read.lt ?? DEFAULT_LT)) desc(LT_DESC, pack(['u16', next.lt]));
  if (hasAdc(fw)) {
    (next.adc ?? []).slice(0, 4).forEach((a, k) => {
      const was = read.adc?.[k];
      if (!was || adcChannelText(was) !== adcChannelText(a)) desc(ADC_DESCS[k]!, utf8(adcChannelText(a)));
    });
    (next.va ?? []).slice(0, 4).forEach((v, k) => {
      const was = read.va?.[k];
      if (!was || adcVariableText(was) !== adcVariableText(v)) desc(VA_DESCS[k]!, utf8(adcVariableText(v)));
    });
  }
  if (hasNtp(fw) && next.ns !== undefined && next.ns !== (read.ns ?? '')) desc(NS_DESC, utf8(next.ns));
  if (hasDataloggers(fw)) {
    const dls = next.dls ?? [];
    const dlsRead = read.dls ?? [];
    if (next.dls !== undefined && (dls.length !== dlsRead.length || dls.some((x, k) => x !== dlsRead[k]))) {
      desc(DLS_DESC, pack(['u8', dls.length], ...dls.map((x): LeField => ['u32', x])));
    }
  }

  for (const step of steps) {
    try {
      await step();
    } catch {
      return false;
    }
  }

  if (modern(fw)) {
    // The commit's failure is the caller's: the configuration was not stored.
    await writeManagementCode(deviceId, fw, ManagementCommand.StoreConfigAndRestart);
  } else {
    await writeBytes(deviceId, S, '5313', Uint8Array.of(1), true).catch(() => undefined);
  }
  return true;
}
