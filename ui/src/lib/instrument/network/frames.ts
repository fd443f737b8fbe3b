// What the network instrument sends: replies, pushes of debug lines, sensor modes and values, binary frames.
import type { WsReply } from './commands';

export type Reading = readonly [id: string, value: number];

export type InstrumentMessage =
  | { kind: 'reply'; reply: WsReply }
  | { kind: 'debug'; line: string }
  | { kind: 'mode'; code: number }
  | { kind: 'readings'; readings: Reading[] };

const RECORD_BYTES = 5;
const STREAM_ID = /^[0-9a-fA-F]{4}$/;

/**
 * Readings of a binary frame: 5-byte records of the stream id's low byte ("53" + two hexadecimal digits) and
 * an f32 little-endian value. Bytes after the last whole record are ignored, and so are values that are not
 * finite numbers (NaN, ±Infinity).
 */
export function decodeBinaryFrame(bytes: Uint8Array): Reading[] {
  const view = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength);
  const readings: Reading[] = [];
  for (let at = 0; at + RECORD_BYTES <= bytes.length; at += RECORD_BYTES) {
    const value = view.getFloat32(at + 1, true);
    if (!Number.isFinite(value)) continue;
    readings.push([`53${bytes[at].toString(16).padStart(2, '0')}`, value]);
  }
  return readings;
}

/** A text message as the instrument meant it, or null for anything else (not JSON, or no known shape). */
export function parseTextMessage(text: string): InstrumentMessage | null {
  let parsed: unknown;
  try {
    parsed = JSON.parse(text);
  } catch {
    return null;
  }
  if (typeof parsed !== 'object' || parsed === null || Array.isArray(parsed)) return null;
  const m = parsed as Record<string, unknown>;
  if ('a' in m) return typeof m.a === 'number' ? { kind: 'reply', reply: m as WsReply } : null;
  if (m.u === 'dm') return typeof m.v === 'string' ? { kind: 'debug', line: m.v } : null;
  if (m.u === 'cs') return typeof m.v === 'number' ? { kind: 'mode', code: m.v } : null;
  // Only a stream id becomes a key of the store's maps: never a peer's arbitrary text.
  // Stream ids key the series in lower case, as the binary frames and the stream list give them.
  // A number too large for a double (1e999) parses as Infinity: like a NaN, it is no reading.
  if (typeof m.u === 'string' && STREAM_ID.test(m.u) && typeof m.v === 'number' && Number.isFinite(m.v)) {
    return { kind: 'readings', readings: [[m.u.toLowerCase(), m.v]] };
  }
  return null;
}

// Checked by tag: a buffer made in another realm (a worker, a test's socket library) is still one.
const isArrayBuffer = (data: unknown): data is ArrayBuffer =>
  Object.prototype.toString.call(data) === '[object ArrayBuffer]';

/** Any message from the socket: text through `parseTextMessage`, binary as a frame of readings. */
export function parseMessage(data: unknown): InstrumentMessage | null {
  if (typeof data === 'string') return parseTextMessage(data);
  if (isArrayBuffer(data)) return { kind: 'readings', readings: decodeBinaryFrame(new Uint8Array(data)) };
  if (ArrayBuffer.isView(data)) {
    const bytes = new Uint8Array(data.buffer, data.byteOffset, data.byteLength);
    return { kind: 'readings', readings: decodeBinaryFrame(bytes) };
  }
  return null;
}
