// The handheld's GFDI link layer: messages with their length, type word and CRC-16, COBS frames with a zero at
// each end, the receiver that cuts the byte stream back into messages, and the acknowledgement body.

export const MSG = {
  RESPONSE: 5000,
  DOWNLOAD_REQUEST: 5002,
  DEVICE_INFORMATION: 5024,
  DEVICE_SETTINGS: 5026,
  SYSTEM_EVENT: 5030,
  SUPPORTED_FILE_TYPES_REQUEST: 5031,
  PROTOBUF_REQUEST: 5043,
  PROTOBUF_RESPONSE: 5044,
  CONFIGURATION: 5050,
  FILE_TRANSFER_DATA_2: 5054,
} as const;

const NIBBLES = (() => {
  const t: number[] = [];
  for (let n = 0; n < 16; n++) {
    let c = n;
    for (let b = 0; b < 4; b++) c = c & 1 ? (c >>> 1) ^ 0xa001 : c >>> 1;
    t.push(c);
  }
  return t;
})();

/** CRC-16/ARC (reflected 0x8005, start 0, no final XOR), a nibble at a time. */
export function crc16(bytes: Uint8Array, crc = 0): number {
  for (const b of bytes) {
    crc = ((crc >>> 4) & 0x0fff) ^ NIBBLES[crc & 0xf]! ^ NIBBLES[b & 0xf]!;
    crc = ((crc >>> 4) & 0x0fff) ^ NIBBLES[crc & 0xf]! ^ NIBBLES[b >>> 4]!;
  }
  return crc;
}

/** A frame: 0x00, the COBS-encoded bytes, 0x00. */
export function cobsEncode(raw: Uint8Array): Uint8Array {
  const out: number[] = [0];
  let i = 0;
  for (;;) {
    let end = i;
    while (end < raw.length && raw[end] !== 0) end++;
    while (end - i >= 254) {
      out.push(0xff);
      for (let k = 0; k < 254; k++) out.push(raw[i++]!);
    }
    out.push(end - i + 1);
    while (i < end) out.push(raw[i++]!);
    if (end >= raw.length) break;
    i = end + 1; // step over the zero the code byte stands for
    if (i >= raw.length) { out.push(1); break; }
  }
  out.push(0);
  return Uint8Array.from(out);
}

/** The bytes of one frame (what lies between two zeros). */
export function cobsDecode(frame: Uint8Array): Uint8Array {
  const out: number[] = [];
  let i = 0;
  while (i < frame.length) {
    const code = frame[i++]!;
    if (code === 0) break;
    for (let k = 1; k < code && i < frame.length; k++) out.push(frame[i++]!);
    if (code !== 0xff && i < frame.length) out.push(0);
  }
  return Uint8Array.from(out);
}

export interface EncodeOptions {
  /** The type word in compact form (bit 15, the sequence number in bits 8 to 14); only for 5000 to 5255. */
  compactSeq?: number;
  /** A CRC that does not match the bytes. */
  badCrc?: boolean;
}

/** The message bytes (length, type word, payload, CRC), not yet framed. */
export function messageBytes(type: number, payload: Uint8Array, opts: EncodeOptions = {}): Uint8Array {
  const m = new Uint8Array(payload.length + 6);
  const v = new DataView(m.buffer);
  v.setUint16(0, m.length, true);
  const word = opts.compactSeq === undefined ? type : 0x8000 | ((opts.compactSeq & 0x7f) << 8) | ((type - 5000) & 0xff);
  v.setUint16(2, word, true);
  m.set(payload, 4);
  const crc = crc16(m.subarray(0, m.length - 2));
  v.setUint16(m.length - 2, opts.badCrc ? crc ^ 0xffff : crc, true);
  return m;
}

export function encodeMessage(type: number, payload: Uint8Array, opts: EncodeOptions = {}): Uint8Array {
  return cobsEncode(messageBytes(type, payload, opts));
}

export interface GfdiMessage {
  type: number;
  /** The sequence number of a compact type word, else null. */
  seq: number | null;
  payload: Uint8Array;
  crcOk: boolean;
}

/** One checked message from a decoded frame, or null when it fails the length checks. */
export function parseMessage(bytes: Uint8Array): GfdiMessage | null {
  if (bytes.length < 6) return null;
  const v = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength);
  const len = v.getUint16(0, true);
  if (len < 6 || len > bytes.length) return null;
  const word = v.getUint16(2, true);
  const compact = (word & 0x8000) !== 0;
  return {
    type: compact ? 5000 + (word & 0xff) : word,
    seq: compact ? (word >>> 8) & 0x7f : null,
    payload: bytes.slice(4, len - 2),
    crcOk: crc16(bytes.subarray(0, len - 2)) === v.getUint16(len - 2, true),
  };
}

/** Splits a byte stream into messages at its zeros; bytes after the last zero wait for the next push. */
export class Reassembler {
  private buf: number[] = [];
  push(bytes: Uint8Array): GfdiMessage[] {
    const out: GfdiMessage[] = [];
    for (const b of bytes) {
      if (b !== 0) { this.buf.push(b); continue; }
      const frame = Uint8Array.from(this.buf);
      this.buf = [];
      if (frame.length === 0) continue;
      const m = parseMessage(cobsDecode(frame));
      if (m) out.push(m);
    }
    return out;
  }
  reset(): void { this.buf = []; }
}

/** The payload of a RESPONSE: the acknowledged type, status 0, then the extra bytes. */
export function responseBody(acknowledged: number, extra: Uint8Array = new Uint8Array(0), status = 0): Uint8Array {
  const b = new Uint8Array(3 + extra.length);
  new DataView(b.buffer).setUint16(0, acknowledged, true);
  b[2] = status;
  b.set(extra, 3);
  return b;
}

export function u16le(b: Uint8Array, at: number): number {
  return at + 2 <= b.length ? b[at]! | (b[at + 1]! << 8) : 0;
}

export function u32le(b: Uint8Array, at: number): number {
  return at + 4 <= b.length ? (b[at]! | (b[at + 1]! << 8) | (b[at + 2]! << 16) | (b[at + 3]! << 24)) >>> 0 : 0;
}
