import { describe, expect, it } from 'vitest';
import { ipStringToUint, ipUintToString, normaliseKc } from '@/lib/instrument/configTypes';
import { configFromReply } from '@/lib/instrument/networkConfig';

describe('IPv4 numbers', () => {
  it.each([
    ['192.168.1.20', 0xc0a80114],
    ['0.0.0.0', 0],
    ['255.255.255.255', 0xffffffff],
    ['10.0.x.1', 0x0a000001],
    ['192.168.1', 0],
    ['1.2.3.4.5', 0],
    // A part beyond a byte would spill into its neighbour (192.168.1.300 → 192.168.2.44): malformed instead.
    ['192.168.1.300', 0],
    ['192.168.-1.3', 0],
  ])('%s → %d', (text, n) => {
    expect(ipStringToUint(text)).toBe(n);
  });

  it('192.168.1.20 is 14 01 a8 c0 little-endian on the wire, and goes back to the same text', () => {
    const b = new Uint8Array(4);
    new DataView(b.buffer).setUint32(0, ipStringToUint('192.168.1.20'), true);
    expect(Buffer.from(b).toString('hex')).toBe('1401a8c0');
    expect(ipUintToString(ipStringToUint('192.168.1.20'))).toBe('192.168.1.20');
    expect(ipUintToString(0xffffffff)).toBe('255.255.255.255');
  });
});

it.each([
  [1.5, [1.5, 1.5, 1.5, 1.5]],
  [[1.2, 0.8], [1.2, 0.8, 1.2, 1.2]],
  [[], [1, 1, 1, 1]],
  [undefined, [1, 1, 1, 1]],
])('Kc %j normalises to %j', (kc, list) => {
  expect(normaliseKc(kc as number | number[] | undefined)).toEqual(list);
});

describe('a Config reply', () => {
  it('keeps well-typed keys and counts ill-typed ones as absent', () => {
    const c = configFromReply({
      a: 43, r: true, v: 1, v0: '15', v1: 10, v7: 7, v8: 'P', b2: 1, kc: [1, 'x'], gss: { f: 64, s: 'yes', z: 417 },
      adc: [{ e: true, vomi: 0, voma: 1, vami: 0, vama: 1 }], va: [{ e: true }], dls: [1, 2], hc: null,
    });
    expect(c).toEqual({ v: 1, v1: 10, v8: 'P', b2: true, adc: [{ e: true, vomi: 0, voma: 1, vami: 0, vama: 1 }], dls: [1, 2] });
  });
});
