// Protobuf fields read and written by number (no schema), and the smart-message packets that carry them: the
// 14-byte header, the chunk status an acknowledgement carries, and the reassembly of chunked messages.

export type Bytes = Uint8Array;

export interface Field {
  field: number;
  wire: number;
  /** The value of a varint field (wire type 0), as a bigint so 64-bit values survive. */
  varint?: bigint;
  bytes?: Bytes;
}

export function varint(value: number | bigint): Bytes {
  let v = BigInt.asUintN(64, BigInt(value));
  const out: number[] = [];
  do {
    let b = Number(v & 0x7fn);
    v >>= 7n;
    if (v) b |= 0x80;
    out.push(b);
  } while (v);
  return Uint8Array.from(out);
}

export function concat(...parts: Bytes[]): Bytes {
  const out = new Uint8Array(parts.reduce((n, p) => n + p.length, 0));
  let at = 0;
  for (const p of parts) { out.set(p, at); at += p.length; }
  return out;
}

const tag = (field: number, wire: number) => varint((BigInt(field) << 3n) | BigInt(wire));

/** Field n holding a varint. */
export const pbVarint = (field: number, value: number | bigint): Bytes => concat(tag(field, 0), varint(value));
/** Field n holding bytes (a nested message or a byte string). */
export const pbBytes = (field: number, bytes: Bytes): Bytes => concat(tag(field, 2), varint(bytes.length), bytes);
/** Field n holding a message made of the given parts. */
export const pbMessage = (field: number, ...parts: Bytes[]): Bytes => pbBytes(field, concat(...parts));
/** Field n as a fixed 64-bit value. */
export const pbFixed64 = (field: number, bytes8: Bytes): Bytes => concat(tag(field, 1), bytes8);
/** Field n as a fixed 32-bit value. */
export const pbFixed32 = (field: number, bytes4: Bytes): Bytes => concat(tag(field, 5), bytes4);

/** A varint at `at`: its value and the position after it; a value cut short by the end gives what was gathered;
 *  null for one longer than the 10 bytes a 64-bit value takes. */
function readVarint(b: Bytes, at: number): [bigint, number] | null {
  let v = 0n;
  for (let i = 0; at < b.length; i++) {
    if (i === 10) return null;
    const x = b[at++]!;
    v |= BigInt(x & 0x7f) << BigInt(7 * i);
    if (!(x & 0x80)) break;
  }
  return [BigInt.asUintN(64, v), at];
}

/** The fields in order; a malformed field ends the parse with what was read before it. */
export function decodeFields(b: Bytes): Field[] {
  const out: Field[] = [];
  let at = 0;
  while (at < b.length) {
    const tag = readVarint(b, at);
    if (!tag) break;
    at = tag[1];
    const field = Number(tag[0] >> 3n);
    const wire = Number(tag[0] & 7n);
    if (wire === 0) {
      const v = readVarint(b, at);
      if (!v) break;
      at = v[1];
      out.push({ field, wire, varint: v[0] });
    } else if (wire === 1 || wire === 5) {
      const w = wire === 1 ? 8 : 4;
      out.push({ field, wire, bytes: b.slice(at, at + w) });
      at += w;
    } else if (wire === 2) {
      const l = readVarint(b, at);
      if (!l) break;
      const [len, n2] = l;
      if (BigInt(n2) + len > BigInt(b.length)) break;
      out.push({ field, wire, bytes: b.slice(n2, n2 + Number(len)) });
      at = n2 + Number(len);
    } else {
      break;
    }
  }
  return out;
}

/** A message read by number: the first field n, its varint (0 when absent) or its bytes. */
export class Msg {
  readonly fields: Field[];
  constructor(readonly raw: Bytes) { this.fields = decodeFields(raw); }
  static of(b: Bytes | undefined): Msg | null { return b === undefined ? null : new Msg(b); }
  first(n: number): Field | undefined { return this.fields.find((f) => f.field === n); }
  all(n: number): Field[] { return this.fields.filter((f) => f.field === n); }
  has(n: number): boolean { return this.first(n) !== undefined; }
  num(n: number): number { return Number(this.first(n)?.varint ?? 0n); }
  big(n: number): bigint { return this.first(n)?.varint ?? 0n; }
  bytes(n: number): Bytes | undefined { return this.first(n)?.bytes; }
  msg(n: number): Msg | null { return Msg.of(this.bytes(n)); }
}

export function packedVarints(b: Bytes): bigint[] {
  const out: bigint[] = [];
  let at = 0;
  while (at < b.length) {
    const v = readVarint(b, at);
    if (!v) break;
    out.push(v[0]);
    at = v[1];
  }
  return out;
}

// ---- smart messages -------------------------------------------------------------------------------------

export const SMART_HEADER = 14;

export interface SmartPacket { requestId: number; offset: number; total: number; chunk: Bytes }

/** One packet carrying a chunk of a smart message. */
export function smartPacket(requestId: number, offset: number, total: number, chunk: Bytes): Bytes {
  const b = new Uint8Array(SMART_HEADER + chunk.length);
  const v = new DataView(b.buffer);
  v.setUint16(0, requestId, true);
  v.setUint32(2, offset, true);
  v.setUint32(6, total, true);
  v.setUint32(10, chunk.length, true);
  b.set(chunk, SMART_HEADER);
  return b;
}

export const smartWrap = (requestId: number, data: Bytes): Bytes => smartPacket(requestId, 0, data.length, data);

/** The packet's header and chunk (cut at the packet's end), or null when shorter than a header. */
export function parseSmartPacket(b: Bytes): SmartPacket | null {
  if (b.length < SMART_HEADER) return null;
  const v = new DataView(b.buffer, b.byteOffset, b.byteLength);
  const len = v.getUint32(10, true);
  return {
    requestId: v.getUint16(0, true),
    offset: v.getUint32(2, true),
    total: v.getUint32(6, true),
    chunk: b.slice(SMART_HEADER, SMART_HEADER + Math.min(len, b.length - SMART_HEADER)),
  };
}

/** The 8 bytes of a chunk's acknowledgement: request id, offset, two zeros. */
export function chunkStatus(requestId: number, offset: number): Bytes {
  const b = new Uint8Array(8);
  const v = new DataView(b.buffer);
  v.setUint16(0, requestId, true);
  v.setUint32(2, offset, true);
  return b;
}

/** The chunk status due for a packet: its request id and offset as far as the bytes reach. */
export function chunkStatusFor(packet: Bytes): Bytes {
  const v = new DataView(packet.buffer, packet.byteOffset, packet.byteLength);
  return chunkStatus(packet.length >= 2 ? v.getUint16(0, true) : 0, packet.length >= 6 ? v.getUint32(2, true) : 0);
}

/** Chunks per request id until their lengths add up to the total; then the joined message. */
export class SmartAssembler {
  private entries = new Map<number, { total: number; chunks: Map<number, Bytes> }>();
  push(packet: Bytes): { requestId: number; data: Bytes } | null {
    const p = parseSmartPacket(packet);
    if (!p) return null;
    let e = this.entries.get(p.requestId);
    if (!e) { e = { total: 0, chunks: new Map() }; this.entries.set(p.requestId, e); }
    e.total = p.total;
    e.chunks.set(p.offset, p.chunk);
    let sum = 0;
    for (const c of e.chunks.values()) sum += c.length;
    if (sum < e.total) return null;
    this.entries.delete(p.requestId);
    const data = concat(...[...e.chunks.entries()].sort((a, b) => a[0] - b[0]).map(([, c]) => c));
    return { requestId: p.requestId, data };
  }
  reset(): void { this.entries.clear(); }
}

/** The bytes of every field 22 of a smart message. */
export function field22(data: Bytes): Bytes[] {
  return decodeFields(data).filter((f) => f.field === 22 && f.bytes !== undefined).map((f) => f.bytes!);
}
