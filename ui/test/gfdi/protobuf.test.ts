import { describe, expect, it } from 'vitest';
import { concat } from '@/lib/bytes/concat';
import {
  decodeFields,
  decodePackedFixed64Pairs,
  decodePackedFloats,
  decodePackedVarints,
  encodeVarint,
  findField,
  pbBytes,
  pbVarint,
  readVarint,
  type ProtoField,
} from '@/lib/gfdi/protobuf';
import { hex, shared, toHex, vectors, type Json } from './vectors';

function expectedField(f: Json): ProtoField {
  const field: ProtoField = { field: f.field, wire: f.wire };
  if ('varint' in f) field.varint = f.varint;
  if ('bytes' in f) field.bytes = hex(f.bytes);
  return field;
}

describe('varints', () => {
  it.each(shared(vectors.varints))('$value is $hex', (c) => {
    expect(toHex(encodeVarint(c.value))).toBe(c.hex);
    expect(readVarint(hex(c.hex), 0)).toEqual({ value: c.value, next: c.hex.length / 2, overlong: false });
  });

  it('gives what was gathered when the bytes end, and marks a varint longer than ten bytes', () => {
    expect(readVarint(hex('96'), 0)).toEqual({ value: 22, next: 1, overlong: false });
    expect(readVarint(hex('96'), 1)).toEqual({ value: 0, next: 1, overlong: false });
    const eleven = readVarint(hex('ffffffffffffffffffff01'), 0);
    expect(eleven.overlong).toBe(true);
    expect(eleven.next).toBe(10);
    expect(eleven.value).toBe(2n ** 64n - 1n); // bits past the 64th dropped
  });

  // Above 2^53 a number cannot hold every whole value: the value is a bigint and goes back byte for byte.
  it.each([
    ['2^53 - 1', 'ffffffffffffff0f', 2 ** 53 - 1],
    ['2^53', '8080808080808010', 2n ** 53n],
    ['2^60', '808080808080808010', 2n ** 60n],
    ['2^60 + 1', '818080808080808010', 2n ** 60n + 1n],
    ['2^64 - 1', 'ffffffffffffffffff01', 2n ** 64n - 1n],
  ])('%s reads exactly and writes back the same bytes', (_name, bytes, value) => {
    expect(readVarint(hex(bytes), 0)).toEqual({ value, next: bytes.length / 2, overlong: false });
    expect(toHex(encodeVarint(value))).toBe(bytes);
  });

  it.each([-1, 1.5, Number.NaN, 2 ** 53, Infinity, -1n, 2n ** 64n])('refuses to write %s', (value) => {
    expect(() => encodeVarint(value)).toThrow(RangeError);
  });
});

describe('field writers', () => {
  it.each(vectors.pbVarint as Json[])('varint field $field = $value', (c) => {
    expect(toHex(pbVarint(c.field, c.value))).toBe(c.hex);
  });

  it.each(vectors.pbBytes as Json[])('bytes field $field', (c) => {
    expect(toHex(pbBytes(c.field, hex(c.bytes)))).toBe(c.hex);
  });

  it('joins parts in order', () => {
    expect(toHex(concat(hex('0801'), hex(''), hex('1a0161')))).toBe('08011a0161');
  });
});

describe('decodeFields', () => {
  it.each(shared(vectors.decodeFields))('$name', (c) => {
    expect(decodeFields(hex(c.hex))).toEqual((c.fields as Json[]).map(expectedField));
  });

  it('reads back what the writers wrote', () => {
    let s = 3;
    const rand = () => (s = (Math.imul(s, 1103515245) + 12345) >>> 0) / 2 ** 32;
    for (let round = 0; round < 100; round++) {
      const written: ProtoField[] = [];
      const parts: Uint8Array[] = [];
      for (let i = 0; i < 6; i++) {
        const field = 1 + Math.floor(rand() * 0x1fffffff);
        if (rand() < 0.5) {
          const varint = Math.floor(rand() * 2 ** Math.floor(rand() * 53));
          parts.push(pbVarint(field, varint));
          written.push({ field, wire: 0, varint });
        } else {
          const bytes = Uint8Array.from({ length: Math.floor(rand() * 300) }, () => Math.floor(rand() * 256));
          parts.push(pbBytes(field, bytes));
          written.push({ field, wire: 2, bytes });
        }
      }
      expect(decodeFields(concat(...parts))).toEqual(written);
    }
  });

  it('findField gives the first field of a number', () => {
    const fields = decodeFields(hex('0801' + '1203616263' + '0802'));
    expect(findField(fields, 1)?.varint).toBe(1);
    expect(toHex(findField(fields, 2)?.bytes ?? new Uint8Array())).toBe('616263');
    expect(findField(fields, 3)).toBeUndefined();
  });

  it('copies the bytes out of the buffer it reads', () => {
    const input = hex('1203616263');
    const [field] = decodeFields(input);
    input[2] = 0;
    expect(toHex(field.bytes!)).toBe('616263');
  });
});

describe('packed values', () => {
  it.each(vectors.packedVarints as Json[])('varints of "$hex"', (c) => {
    expect(decodePackedVarints(hex(c.hex))).toEqual(c.values);
  });

  it.each(vectors.packedFixed64Pairs as Json[])('pairs of "$hex"', (c) => {
    expect(decodePackedFixed64Pairs(hex(c.hex))).toEqual(c.pairs);
  });

  it.each(vectors.packedFloats as Json[])('floats of "$hex"', (c) => {
    expect(decodePackedFloats(hex(c.hex))).toEqual((c.values as Json[]).map((v) => (v === 'NaN' ? NaN : v)));
  });

  it('reads a view at its own offset', () => {
    const backing = hex('ff' + '0000803f' + 'ffffffff01000000');
    expect(decodePackedFloats(backing.subarray(1, 5))).toEqual([1]);
    expect(decodePackedFixed64Pairs(backing.subarray(5))).toEqual([[-1, 1]]);
  });
});
