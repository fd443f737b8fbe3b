// Protocol-buffer wire fields read and written by number, without a schema. A varint is a number while it is
// exact (up to 2^53 - 1) and a bigint above, so that a value the handheld sends is echoed back unchanged.

import { concat } from '../bytes/concat';

export const WIRE_VARINT = 0;
export const WIRE_FIXED64 = 1;
export const WIRE_BYTES = 2;
export const WIRE_FIXED32 = 5;

/** A varint is at most ten bytes long; a longer one is malformed. */
export const MAX_VARINT_BYTES = 10;
/** Seven varint bytes hold 49 bits: always exact as a number. */
const NUMBER_VARINT_BYTES = 7;

/** A varint's value: a number up to 2^53 - 1, a bigint above (at most 2^64 - 1). */
export type VarintValue = number | bigint;

/** One decoded field: `varint` for wire type 0, `bytes` for wire types 1, 2 and 5. */
export interface ProtoField {
  field: number;
  wire: number;
  varint?: VarintValue;
  bytes?: Uint8Array;
}

/** A varint read at a position; `next` is where the following item starts. A varint cut short by the end
 *  gives what was gathered; `overlong` marks one still continuing after ten bytes. Bits past the 64th are
 *  dropped. */
export interface VarintRead {
  value: VarintValue;
  next: number;
  overlong: boolean;
}

const narrow = (v: bigint): VarintValue => (v <= BigInt(Number.MAX_SAFE_INTEGER) ? Number(v) : v);

export function readVarint(bytes: Uint8Array, pos: number): VarintRead {
  let value = 0;
  let next = pos;
  let count = 0;
  for (; count < NUMBER_VARINT_BYTES && next < bytes.length; count++) {
    const b = bytes[next++]!;
    value += (b & 0x7f) * 2 ** (7 * count);
    if ((b & 0x80) === 0) return { value, next, overlong: false };
  }
  if (next >= bytes.length) return { value, next, overlong: false };
  // A longer varint goes on in a bigint.
  let big = BigInt(value);
  for (; next < bytes.length; count++) {
    if (count === MAX_VARINT_BYTES) return { value: narrow(big), next, overlong: true };
    const b = bytes[next++]!;
    big = BigInt.asUintN(64, big | (BigInt(b & 0x7f) << BigInt(7 * count)));
    if ((b & 0x80) === 0) break;
  }
  return { value: narrow(big), next, overlong: false };
}

/** The varint bytes of a whole number from 0 to 2^64 - 1. */
export function encodeVarint(value: VarintValue): Uint8Array {
  if (typeof value === 'bigint') {
    if (value < 0n || value >= 1n << 64n) throw new RangeError(`not a varint value: ${value}`);
    if (value <= BigInt(Number.MAX_SAFE_INTEGER)) return encodeVarint(Number(value));
    const out: number[] = [];
    for (; value >= 0x80n; value >>= 7n) out.push(Number(value & 0x7fn) | 0x80);
    out.push(Number(value));
    return Uint8Array.from(out);
  }
  if (!Number.isSafeInteger(value) || value < 0) throw new RangeError(`not a varint value: ${value}`);
  const out: number[] = [];
  while (value >= 0x80) {
    out.push((value % 0x80) | 0x80);
    value = Math.floor(value / 0x80);
  }
  out.push(value);
  return Uint8Array.from(out);
}

function tag(field: number, wire: number): Uint8Array {
  return encodeVarint(field * 8 + wire);
}

/** Tag with wire type 0, then the value. */
export function pbVarint(field: number, value: VarintValue): Uint8Array {
  return concat(tag(field, WIRE_VARINT), encodeVarint(value));
}

/** Tag with wire type 2, the length, the bytes. */
export function pbBytes(field: number, bytes: Uint8Array): Uint8Array {
  return concat(tag(field, WIRE_BYTES), encodeVarint(bytes.length), bytes);
}

/** The fields in order of appearance. Malformed input ends the parse; the fields read before it are the
 *  result. */
export function decodeFields(bytes: Uint8Array): ProtoField[] {
  const fields: ProtoField[] = [];
  let pos = 0;
  while (pos < bytes.length) {
    const wire = bytes[pos] & 7; // the tag's low bits, exact even where the whole tag is not
    const t = readVarint(bytes, pos);
    if (t.overlong) break;
    pos = t.next;
    const field = typeof t.value === 'bigint' ? Number((t.value >> 3n) & 0xffffffffn) : Math.floor(t.value / 8) % 2 ** 32;
    if (wire === WIRE_VARINT) {
      const v = readVarint(bytes, pos);
      if (v.overlong) break;
      fields.push({ field, wire, varint: v.value });
      pos = v.next;
    } else if (wire === WIRE_FIXED64 || wire === WIRE_FIXED32) {
      const width = wire === WIRE_FIXED64 ? 8 : 4;
      fields.push({ field, wire, bytes: bytes.slice(pos, pos + width) });
      if (pos + width > bytes.length) break; // cut short by the end: kept, and nothing can follow
      pos += width;
    } else if (wire === WIRE_BYTES) {
      const length = readVarint(bytes, pos);
      if (length.overlong || typeof length.value !== 'number' || length.value > bytes.length - length.next) break;
      pos = length.next;
      fields.push({ field, wire, bytes: bytes.slice(pos, pos + length.value) });
      pos += length.value;
    } else {
      break; // groups and unknown wire types cannot be skipped safely
    }
  }
  return fields;
}

/** The first field numbered `field`, if any. */
export function findField(fields: readonly ProtoField[], field: number): ProtoField | undefined {
  return fields.find((f) => f.field === field);
}

/** Consecutive varints up to the end (an overlong one ends the list), as numbers: above 2^53 the nearest. */
export function decodePackedVarints(bytes: Uint8Array): number[] {
  const values: number[] = [];
  for (let pos = 0; pos < bytes.length; ) {
    const read = readVarint(bytes, pos);
    if (read.overlong) break;
    values.push(Number(read.value));
    pos = read.next;
  }
  return values;
}

function view(bytes: Uint8Array): DataView {
  return new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength);
}

/** One pair of little-endian signed 32-bit integers per whole eight bytes. */
export function decodePackedFixed64Pairs(bytes: Uint8Array): [number, number][] {
  const v = view(bytes);
  const pairs: [number, number][] = [];
  for (let pos = 0; pos + 8 <= bytes.length; pos += 8) pairs.push([v.getInt32(pos, true), v.getInt32(pos + 4, true)]);
  return pairs;
}

/** One little-endian 32-bit float per whole four bytes. */
export function decodePackedFloats(bytes: Uint8Array): number[] {
  const v = view(bytes);
  const values: number[] = [];
  for (let pos = 0; pos + 4 <= bytes.length; pos += 4) values.push(v.getFloat32(pos, true));
  return values;
}
