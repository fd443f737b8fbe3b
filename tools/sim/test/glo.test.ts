import { describe, expect, it } from 'vitest';
import { DEFAULT_KNOBS, nmeaChecksum, sentencesOf, writesOf } from '../src/glo/glo.js';

const text = (ws: Uint8Array[]) => Buffer.concat(ws).toString('latin1');

describe('GLO receiver model', () => {
  it('checksums sentences as receivers do', () => {
    expect(nmeaChecksum('GPGGA,123519,4807.038,N,01131.000,E,1,08,0.9,545.4,M,46.9,M,,')).toBe('47');
    expect(nmeaChecksum('GPRMC,123519,A,4807.038,N,01131.000,E,022.4,084.4,230394,003.1,W')).toBe('6A');
    expect(sentencesOf(0)[0]).toBe('$GPGGA,123519,4807.038,N,01131.000,E,1,08,0.9,545.4,M,46.9,M,,*47');
  });

  it('writes a tick plainly, split, packed, with CR CR LF, or not at all', () => {
    const [gga, rmc] = sentencesOf(3);
    expect(writesOf(3, DEFAULT_KNOBS).map((w) => Buffer.from(w).toString('latin1'))).toEqual([`${gga}\r\n`, `${rmc}\r\n`]);
    const split = writesOf(3, { ...DEFAULT_KNOBS, split: true });
    expect(split).toHaveLength(4);
    expect(split[0]).toHaveLength(12);
    expect(text(split)).toBe(`${gga}\r\n${rmc}\r\n`);
    expect(writesOf(3, { ...DEFAULT_KNOBS, packed: true })).toHaveLength(1);
    expect(text(writesOf(3, { ...DEFAULT_KNOBS, lineEnding: '\r\r\n' }))).toBe(`${gga}\r\r\n${rmc}\r\r\n`);
    expect(writesOf(3, { ...DEFAULT_KNOBS, silent: true })).toEqual([]);
  });

  it('sends broken bytes, a split character and a long line when asked', () => {
    const bad = writesOf(0, { ...DEFAULT_KNOBS, badUtf8: true });
    expect(Buffer.from(bad[0]!).includes(0xff)).toBe(true);
    const split = writesOf(0, { ...DEFAULT_KNOBS, splitMultibyte: true });
    const [first, second] = split.slice(-2);
    expect(first![first!.length - 1]).toBe(0xc3);
    expect(second![0]).toBe(0xa9);
    const long = writesOf(0, { ...DEFAULT_KNOBS, longLine: true });
    expect(long[0]).toHaveLength(10_002);
    expect(writesOf(1, { ...DEFAULT_KNOBS, longLine: true })[0]!.length).toBeLessThan(100);
  });
});
