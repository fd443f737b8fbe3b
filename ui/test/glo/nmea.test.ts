import { describe, expect, test } from 'vitest';
import { nmeaChecksumOk, parseNmeaSentence, sentenceToFix } from '@/lib/glo';

/** The line with its correct checksum. */
const sentence = (body: string) => {
  let sum = 0;
  for (const c of body) sum ^= c.charCodeAt(0);
  return `$${body}*${sum.toString(16).toUpperCase().padStart(2, '0')}`;
};
const fixOf = (line: string) => {
  const s = parseNmeaSentence(line);
  return s && sentenceToFix(s);
};

describe('checksum', () => {
  test.each([
    ['$GPGGA,123519,4530.1234,N,01215.5678,E,1,08,0.9,545.4,M,46.9,M,,*48', true],
    ['$GPGGA,123519,4530.1234,N,01215.5678,E,1,08,0.9,545.4,M,46.9,M,,*49', false],
    ['$GPGGA,123519,4530.1234,N,01215.5678,E,1,08,0.9,545.4,M,46.9,M,,*4', false],
    ['$GPGGA,123519,4530.1234,N,01215.5678,E,1,08,0.9,545.4,M,46.9,M,,', false],
    ['GPGGA,123519,4530.1234,N,01215.5678,E,1,08,0.9,545.4,M,46.9,M,,*48', false],
    ['  $GPGGA,123519,4530.1234,N,01215.5678,E,1,08,0.9,545.4,M,46.9,M,,*48 \r\n', true],
    [`${sentence('GPXXX,1').slice(0, -2)}${sentence('GPXXX,1').slice(-2).toLowerCase()}`, true],
  ])('%j → %s', (line, ok) => {
    expect(nmeaChecksumOk(line)).toBe(ok);
  });
  test('digits read up to the first that is not hexadecimal', () => {
    // XOR of "\x04" is 4; "*4G" reads as 4.
    expect(nmeaChecksumOk('$\x04*4G')).toBe(true);
    expect(nmeaChecksumOk('$\x04*G4')).toBe(false);
  });
});

describe('sentences and fixes', () => {
  test('GGA with a fix', () => {
    const fix = fixOf('$GPGGA,123519,4530.1234,N,01215.5678,E,1,08,0.9,545.4,M,46.9,M,,*48')!;
    expect(fix.lat).toBeCloseTo(45 + 30.1234 / 60, 12);
    expect(fix.lon).toBeCloseTo(12 + 15.5678 / 60, 12);
    expect(fix.alt).toBe(545.4);
    expect(fix.tMs).toBeUndefined();
  });
  test('GGA without a fix', () => {
    expect(fixOf('$GPGGA,123519,4530.1234,N,01215.5678,E,0,00,,,M,,M,,*5D')).toBeNull();
  });
  test('RMC, south and west, with the receiver\'s time and no altitude', () => {
    const fix = fixOf('$GNRMC,080000.00,A,4530.1234,S,01215.5678,W,0.5,,010524,,,A*63')!;
    expect(fix.lat).toBeCloseTo(-(45 + 30.1234 / 60), 12);
    expect(fix.lon).toBeCloseTo(-(12 + 15.5678 / 60), 12);
    expect(fix).toMatchObject({ alt: null, tMs: 1714550400000 });
  });
  test('the parsed sentences', () => {
    expect(parseNmeaSentence(sentence('GLGGA,123519,4530.1234,N,01215.5678,E,2,,0.9,,M,,M,,'))).toEqual({
      type: 'GGA', lat: expect.any(Number), lon: expect.any(Number), fixQuality: 2, satellites: null, altitude: null,
    });
    expect(parseNmeaSentence(sentence('GPRMC,080000,V,,,,,,,010524,,,N'))).toEqual({
      type: 'RMC', valid: false, lat: null, lon: null, tMs: 1714550400000, speedKnots: null,
    });
  });
  test.each([
    ['RMC status V', sentence('GPRMC,080000,V,4530.1234,N,01215.5678,E,0.5,,010524,,,A')],
    ['another sentence', sentence('GPGSV,3,1,11,03,03,111,00')],
    ['wrong checksum digits', '$GNRMC,080000.00,A,4530.1234,S,01215.5678,W,0.5,,010524,,,A*64'],
    ['one digit after "*"', '$GNRMC,080000.00,A,4530.1234,S,01215.5678,W,0.5,,010524,,,A*6'],
    ['fix quality not a number', sentence('GPGGA,123519,4530.1234,N,01215.5678,E,x,08,0.9,545.4,M,,M,,')],
    ['empty latitude', sentence('GPGGA,123519,,N,01215.5678,E,1,08,0.9,545.4,M,,M,,')],
    ['minutes of 60', sentence('GPGGA,123519,4560.0000,N,01215.5678,E,1,08,0.9,545.4,M,,M,,')],
    ['latitude 4590.0000', sentence('GPGGA,123519,4590.0000,N,01215.5678,E,1,08,0.9,545.4,M,,M,,')],
    ['latitude beyond 90', sentence('GPGGA,123519,9130.0000,N,01215.5678,E,1,08,0.9,545.4,M,,M,,')],
    ['longitude beyond 180', sentence('GPRMC,080000,A,4530.1234,N,18130.0000,E,0.5,,010524,,,A')],
  ])('no fix: %s', (_name, line) => {
    expect(fixOf(line)).toBeNull();
  });
  test('a GGA altitude that is not a number is no altitude', () => {
    expect(fixOf(sentence('GPGGA,123519,4530.1234,N,01215.5678,E,1,08,0.9,abc,M,,M,,'))).toMatchObject({ alt: null });
  });
  test('RMC without a readable time or date still gives the position', () => {
    const fix = fixOf(sentence('GPRMC,08a000,A,4530.1234,N,01215.5678,E,0.5,,0105,,,A'))!;
    expect(fix.tMs).toBeUndefined();
    expect(fix.alt).toBeNull();
  });
});
