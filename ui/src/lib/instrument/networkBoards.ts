// Sensor boards over the network instrument: version and configuration requests.
import { decodeVexelVersion } from './management';
import { WsCommand, wsRequest } from './network';
import { bytesToB64 } from './gatt';

const STRICT_BASE64 = /^(?:[A-Za-z0-9+/]{4})*(?:[A-Za-z0-9+/]{2}==|[A-Za-z0-9+/]{3}=)?$/;

/** Standard base64 with padding to bytes; null for anything else. */
export function strictBase64ToBytes(text: string): Uint8Array | null {
  if (!STRICT_BASE64.test(text)) return null;
  const raw = atob(text);
  return Uint8Array.from(raw, (c) => c.charCodeAt(0));
}

/** The reply's `v`, a number or decimal text, as a board version; null when it is no finite number. */
export function versionFromReply(v: unknown): string | null {
  const n = typeof v === 'number' ? v : typeof v === 'string' && /^\s*\d+\s*$/.test(v) ? Number.parseInt(v, 10) : Number.NaN;
  return Number.isFinite(n) ? decodeVexelVersion(n) : null;
}

export async function wsVexelGetVersion(type: number): Promise<string | null> {
  const reply = await wsRequest({ c: WsCommand.VexelVersion, p: type });
  return reply ? versionFromReply(reply.v) : null;
}

/** The configuration bytes, or null on a refusal, silence or a `v` that is not strict base64. */
export async function wsVexelGetConfig(type: number, configNumber: number): Promise<Uint8Array | null> {
  const reply = await wsRequest({ c: WsCommand.VexelGetConfig, p: type, v: configNumber });
  return reply && typeof reply.v === 'string' ? strictBase64ToBytes(reply.v) : null;
}

export async function wsVexelSetConfig(type: number, configNumber: number, bytes: Uint8Array): Promise<boolean> {
  return (await wsRequest({ c: WsCommand.VexelSetConfig, p: type, v: configNumber, d: bytesToB64(bytes) })) !== null;
}
