// The configuration as the screen's form (texts, with the defaults of absent keys) and back.
import { firmwareHas } from '@/lib/instrument/configGates';
import {
  GSS_DEFAULTS,
  ipStringToUint,
  ipUintToString,
  normaliseKc,
  type AdcChannel,
  type AdcVariable,
  type InstrumentConfig,
} from '@/lib/instrument/configTypes';

export type { ConfigCapabilities as Capabilities } from '@/lib/instrument/configGates';

export interface AdcChannelForm {
  e: boolean;
  vomi: string;
  voma: string;
  vami: string;
  vama: string;
}

export interface AdcVariableForm {
  e: boolean;
  n: string;
  i: string;
  u: string;
  t: number;
  s1: number;
  s2: number;
  c: number;
}

export interface ConfigForm {
  mode: number;
  samplingPoint: string;
  hc: string;
  lt: string;
  lon: string;
  lat: string;
  ele: string;
  warmUp: string;
  cleaning: string;
  acquisition: string;
  interval: string;
  telemetryOffset: string;
  telemetryTime: string;
  mfc: string;
  frequency: string;
  gssFilter: string;
  setGssZero: boolean;
  gssZero: string;
  calcMode: number;
  calcInterval: string;
  kc: [string, string, string, string];
  netMode: number;
  ip: string;
  gateway: string;
  netmask: string;
  dns: string;
  backendHost: string;
  backendPort: string;
  tls: boolean;
  ntp: string;
  dataloggers: string[];
  adc: AdcChannelForm[];
  va: AdcVariableForm[];
  currentPassword: string;
  newPassword: string;
  confirmPassword: string;
  removePassword: boolean;
}

export const FREQUENCY_CHOICES = [
  ['0 */15 * * * *', 'freq15min'],
  ['0 */20 * * * *', 'freq20min'],
  ['0 */30 * * * *', 'freq30min'],
  ['0 0 * * * *', 'freqHr'],
  ['0 0 */2 * * *', 'freq2hr'],
  ['0 0 */3 * * *', 'freq3hr'],
  ['0 0 */4 * * *', 'freq4hr'],
  ['0 0 */6 * * *', 'freq6hr'],
  ['0 0 */12 * * *', 'freq12hr'],
  ['0 0 12 * * *', 'freqDay'],
] as const;

const text = (x: number | undefined, fallback: number) => String(x ?? fallback);
const blankChannel = (): AdcChannel => ({ e: false, vomi: 0, voma: 0, vami: 0, vama: 0 });
const blankVariable = (): AdcVariable => ({ e: false, n: '', i: '', u: '', t: 2, s1: 0, s2: 0, c: 0 });

export function formFromConfig(c: InstrumentConfig): ConfigForm {
  const kc = normaliseKc(c.kc).map(String) as ConfigForm['kc'];
  const gss = c.gss ?? GSS_DEFAULTS;
  return {
    mode: c.v ?? 0,
    samplingPoint: c.v8 ?? '',
    hc: text(c.hc, c.v === 1 ? 0.106082 : 0.068421),
    lt: text(c.lt, 20),
    lon: text(c.g0, 0),
    lat: text(c.g1, 0),
    ele: text(c.g2, 0),
    warmUp: text(c.v0, 15),
    cleaning: text(c.v1, 10),
    acquisition: text(c.v2, 60),
    interval: text(c.v3, 120),
    telemetryOffset: text(c.v4, 0),
    telemetryTime: text(c.v5, 0),
    mfc: text(c.v6, 800),
    frequency: c.v7 ?? '1',
    gssFilter: String(gss.f),
    setGssZero: gss.s,
    gssZero: String(gss.z),
    calcMode: c.c0 ?? 0,
    calcInterval: text(c.c1, 0),
    kc,
    netMode: c.n0 ?? 1,
    ip: ipUintToString(c.n1 ?? 0),
    gateway: ipUintToString(c.n2 ?? 0),
    netmask: ipUintToString(c.n3 ?? 0),
    dns: ipUintToString(c.n4 ?? 0),
    backendHost: c.b0 ?? '',
    backendPort: text(c.b1, 8080),
    tls: c.b2 ?? false,
    ntp: c.ns ?? '',
    dataloggers: (c.dls ?? []).map(ipUintToString),
    adc: [0, 1, 2, 3].map((k) => {
      const a = c.adc?.[k] ?? blankChannel();
      return { e: a.e, vomi: String(a.vomi), voma: String(a.voma), vami: String(a.vami), vama: String(a.vama) };
    }),
    va: [0, 1, 2, 3].map((k) => ({ ...(c.va?.[k] ?? blankVariable()) })),
    currentPassword: '',
    newPassword: '',
    confirmPassword: '',
    removePassword: false,
  };
}

/** A number field: the whole text (white space around allowed); empty, unreadable and zero give the fallback. */
export function numberOr(text: string, fallback: number): number {
  const t = text.trim();
  const n = t === '' ? Number.NaN : Number(t);
  return Number.isFinite(n) && n !== 0 ? n : fallback;
}

export const passwordsMismatch = (f: ConfigForm) => f.newPassword !== '' && f.newPassword !== f.confirmPassword;

export function configFromForm(f: ConfigForm, fwVersion: string): InstrumentConfig {
  const kc = f.kc.map((k) => numberOr(k, 1));
  const out: InstrumentConfig = {
    v: f.mode,
    v0: numberOr(f.warmUp, 0),
    v1: numberOr(f.cleaning, 0),
    v2: numberOr(f.acquisition, 0),
    v3: numberOr(f.interval, 0),
    v4: numberOr(f.telemetryOffset, 0),
    v5: numberOr(f.telemetryTime, 0),
    v6: numberOr(f.mfc, 0),
    v7: f.frequency,
    v8: f.samplingPoint,
    g0: numberOr(f.lon, 0),
    g1: numberOr(f.lat, 0),
    g2: numberOr(f.ele, 0),
    n0: f.netMode,
    n1: ipStringToUint(f.ip),
    n2: ipStringToUint(f.gateway),
    n3: ipStringToUint(f.netmask),
    n4: ipStringToUint(f.dns),
    b0: f.backendHost,
    b1: numberOr(f.backendPort, 8080),
    b2: f.tls,
    c0: f.calcMode,
    c1: numberOr(f.calcInterval, 0),
    kc: firmwareHas(fwVersion, 'kcPerSensor') ? kc : firmwareHas(fwVersion, 'separateKc') ? kc.slice(0, 2) : kc[0]!,
    hc: numberOr(f.hc, 0.6),
    lt: numberOr(f.lt, 20),
    adc: f.adc.map((a) => ({
      e: a.e,
      vomi: numberOr(a.vomi, 0),
      voma: numberOr(a.voma, 0),
      vami: numberOr(a.vami, 0),
      vama: numberOr(a.vama, 0),
    })),
    va: f.va.map((v) => ({ ...v })),
    ns: f.ntp,
    dls: f.dataloggers.filter((d) => d.trim() !== '').map(ipStringToUint),
    gss: { f: numberOr(f.gssFilter, 64), s: f.setGssZero, z: numberOr(f.gssZero, 417) },
  };
  if (f.newPassword !== '') out.np = f.newPassword;
  if (f.removePassword) out.rp = true;
  if (f.currentPassword !== '') out.p = f.currentPassword;
  return out;
}
