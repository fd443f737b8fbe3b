import { describe, expect, it } from 'vitest';
import {
  decodeBinaryFrame,
  networkHostText,
  networkWsUrl,
  nextCycleFromValue,
  parseTextMessage,
  sensorsFromDimensions,
  setTimeValue,
} from '@/lib/instrument/network';

function frame(records: [number, number][], extra: number[] = []): Uint8Array {
  const bytes = new Uint8Array(records.length * 5 + extra.length);
  const view = new DataView(bytes.buffer);
  records.forEach(([low, value], k) => {
    bytes[5 * k] = low;
    view.setFloat32(5 * k + 1, value, true);
  });
  bytes.set(extra, records.length * 5);
  return bytes;
}

describe('network host text and URL', () => {
  it.each([
    ['unit-07', 'ws://unit-07.local:8083'],
    ['  unit-07  ', 'ws://unit-07.local:8083'],
    ['unit-07:9000', 'ws://unit-07.local:9000'],
    ['unit-07.local', 'ws://unit-07.local:8083'],
    ['192.168.1.20', 'ws://192.168.1.20:8083'],
    ['192.168.1.20:9000', 'ws://192.168.1.20:9000'],
    ['10', 'ws://10:8083'],
    ['[fe80::1]', 'ws://[fe80::1]:8083'],
    ['[fe80::1]:9000', 'ws://[fe80::1]:9000'],
  ])('%s → %s', async (host, url) => {
    expect(await networkWsUrl(host)).toBe(url);
  });

  it('completes only the host part of a bare name', () => {
    expect(networkHostText('tarn-3:8083')).toBe('tarn-3.local:8083');
  });
});

describe('binary frames', () => {
  it('an 11-byte frame gives two readings; the trailing byte is ignored', () => {
    const bytes = frame([[0xa4, 412.5], [0xa1, 0.75]], [0xa9]);
    expect(bytes.length).toBe(11);
    expect(decodeBinaryFrame(bytes)).toEqual([
      ['53a4', 412.5],
      ['53a1', 0.75],
    ]);
  });

  it('names each stream by "53" and two lower-case hexadecimal digits; NaN and infinite readings are left out', () => {
    const bytes = frame([[0x0b, 1], [0xa2, Number.NaN], [0xb1, Infinity], [0xff, -2.5], [0xb0, -Infinity]]);
    expect(decodeBinaryFrame(bytes)).toEqual([
      ['530b', 1],
      ['53ff', -2.5],
    ]);
  });

  it('reads a frame that sits inside a larger buffer', () => {
    const outer = new Uint8Array(16);
    outer.set(frame([[0xa4, 3]]), 3);
    expect(decodeBinaryFrame(outer.subarray(3, 8))).toEqual([['53a4', 3]]);
  });
});

describe('text messages', () => {
  it.each([
    ['{"a":11,"r":true,"v":"0.7.3"}', { kind: 'reply', reply: { a: 11, r: true, v: '0.7.3' } }],
    ['{"a":43,"r":true,"v8":"P-01"}', { kind: 'reply', reply: { a: 43, r: true, v8: 'P-01' } }],
    ['{"u":"dm","v":"Querying CO2 sensor..."}', { kind: 'debug', line: 'Querying CO2 sensor...' }],
    ['{"u":"cs","v":4}', { kind: 'mode', code: 4 }],
    ['{"u":"53a4","v":415.2}', { kind: 'readings', readings: [['53a4', 415.2]] }],
    // An upper-case id keys the same series as the lower-case one.
    ['{"u":"53A4","v":1}', { kind: 'readings', readings: [['53a4', 1]] }],
  ])('%s', (text, message) => {
    expect(parseTextMessage(text)).toEqual(message);
  });

  it.each([
    ['not JSON', 'hello'],
    ['a JSON number', '42'],
    ['an array', '[1,2]'],
    ['a reply code that is not a number', '{"a":"11","r":true}'],
    ['a debug push without text', '{"u":"dm","v":3}'],
    ['a mode push without a number', '{"u":"cs","v":"4"}'],
    ['a value push for "__proto__"', '{"u":"__proto__","v":1}'],
    ['a value push for "constructor"', '{"u":"constructor","v":1}'],
    ['a value push with three digits', '{"u":"53a","v":1}'],
    ['a value push with five digits', '{"u":"53a40","v":1}'],
    ['a value push without a number', '{"u":"53a4","v":"1"}'],
    // JSON has no NaN or Infinity; a number past the largest double parses as Infinity.
    ['a value push too large to be a number', '{"u":"53b1","v":1e999}'],
    ['a value push too far below zero to be a number', '{"u":"53b1","v":-1e999}'],
  ])('ignores %s', (_what, text) => {
    expect(parseTextMessage(text)).toBeNull();
  });
});

describe('clock and next cycle values', () => {
  it('SetTime carries [seconds ÷ 65536, seconds mod 65536] of the rounded seconds', () => {
    const seconds = 1_714_550_400;
    expect(setTimeValue(seconds * 1000 + 499)).toEqual([Math.floor(seconds / 65536), seconds % 65536]);
    expect(setTimeValue(seconds * 1000 + 500)).toEqual([Math.floor((seconds + 1) / 65536), (seconds + 1) % 65536]);
  });

  it.each([
    [[1, 2], 65538],
    [1_714_550_400, 1_714_550_400],
    [undefined, null],
    [[1], null],
    [['1', 2], null],
    ['1714550400', null],
  ])('NextCycle %j → %j', (v, expected) => {
    expect(nextCycleFromValue(v)).toBe(expected);
  });
});

describe('stream descriptions', () => {
  it('become sensors with decoded names, resolved units and kinds; 53a3 is left out', () => {
    const sensors = sensorsFromDimensions([
      { u: '53a4', n: 'CO&#8322; sensor', un: 'PPM', ui: 'CO2', v: 1 },
      { u: '53a3', n: 'reserved', un: '', ui: '', v: 0 },
      { u: '53a9', n: 'Air', un: 'DEGC', ui: '', v: 2 },
      { u: '53aa', n: '', un: 'weird', ui: '', v: 7 },
      { u: '53a4', n: 'second description', un: 'PPM', ui: '', v: 1 },
      'not a description',
    ]);
    expect(sensors).toEqual([
      { id: '53a4', name: 'CO₂ sensor', unit: 'ppm', value: null, status: 'ok', trend: null, desc: 'CO2', kind: 'flux' },
      { id: '53a9', name: 'Air', unit: '°C', value: null, status: 'ok', trend: null, desc: '', kind: 'rec' },
      { id: '53aa', name: 'CO₂ Licor', unit: 'weird', value: null, status: 'ok', trend: null, desc: '', kind: 'sng' },
    ]);
    expect(sensorsFromDimensions(null)).toEqual([]);
  });
});
