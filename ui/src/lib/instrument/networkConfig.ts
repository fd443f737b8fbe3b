// The network instrument's configuration: the `Config` request, whose reply carries the configuration keys
// at its top level beside `a` and `r`.
import { type AdcChannel, type AdcVariable, type InstrumentConfig } from './configTypes';
import { WsCommand, wsRequest } from './network';

const NUMBER_KEYS = ['v', 'v0', 'v1', 'v2', 'v3', 'v4', 'v5', 'v6', 'g0', 'g1', 'g2', 'n0', 'n1', 'n2', 'n3', 'n4',
  'b1', 'c0', 'c1', 'hc', 'lt'] as const;
const TEXT_KEYS = ['v7', 'v8', 'b0', 'ns'] as const;

const isNum = (x: unknown): x is number => typeof x === 'number' && Number.isFinite(x);
const isText = (x: unknown): x is string => typeof x === 'string';
const isObj = (x: unknown): x is Record<string, unknown> => typeof x === 'object' && x !== null && !Array.isArray(x);

function adcOf(x: unknown): AdcChannel | null {
  if (!isObj(x)) return null;
  const { e, vomi, voma, vami, vama } = x;
  return typeof e === 'boolean' && [vomi, voma, vami, vama].every(isNum)
    ? { e, vomi: vomi as number, voma: voma as number, vami: vami as number, vama: vama as number }
    : null;
}

function vaOf(x: unknown): AdcVariable | null {
  if (!isObj(x)) return null;
  const { e, n, i, u, t, s1, s2, c } = x;
  return typeof e === 'boolean' && [n, i, u].every(isText) && [t, s1, s2, c].every(isNum)
    ? { e, n: n as string, i: i as string, u: u as string, t: t as number, s1: s1 as number, s2: s2 as number, c: c as number }
    : null;
}

function listOf<T>(x: unknown, item: (y: unknown) => T | null): T[] | undefined {
  if (!Array.isArray(x)) return undefined;
  const items = x.map(item);
  return items.every((y): y is T => y !== null) ? items : undefined;
}

/** The configuration keys of a reply; a key of the wrong type counts as absent. */
export function configFromReply(reply: Record<string, unknown>): InstrumentConfig {
  const cfg: InstrumentConfig = {};
  const out = cfg as Record<string, unknown>;
  for (const k of NUMBER_KEYS) if (isNum(reply[k])) out[k] = reply[k];
  for (const k of TEXT_KEYS) if (isText(reply[k])) out[k] = reply[k];
  if (typeof reply.b2 === 'boolean') cfg.b2 = reply.b2;
  else if (reply.b2 === 0 || reply.b2 === 1) cfg.b2 = reply.b2 === 1;
  if (isNum(reply.kc)) cfg.kc = reply.kc;
  else if (Array.isArray(reply.kc) && reply.kc.every(isNum)) cfg.kc = [...reply.kc];
  const gss = reply.gss;
  if (isObj(gss) && isNum(gss.f) && typeof gss.s === 'boolean' && isNum(gss.z)) cfg.gss = { f: gss.f, s: gss.s, z: gss.z };
  const adc = listOf(reply.adc, adcOf);
  if (adc) cfg.adc = adc;
  const va = listOf(reply.va, vaOf);
  if (va) cfg.va = va;
  const dls = listOf(reply.dls, (y) => (isNum(y) ? y : null));
  if (dls) cfg.dls = dls;
  return cfg;
}

/** The configuration of the connected network instrument; null without a connection, on a refusal or silence. */
export async function getDeviceConfig(password?: string): Promise<InstrumentConfig | null> {
  const reply = await wsRequest(password ? { c: WsCommand.Config, p: password } : { c: WsCommand.Config });
  return reply ? configFromReply(reply) : null;
}

/** Sends every key of the configuration (the password keys too when present); true when acknowledged. */
export async function saveDeviceConfig(config: InstrumentConfig): Promise<boolean> {
  return (await wsRequest({ ...config, c: WsCommand.Config })) !== null;
}
