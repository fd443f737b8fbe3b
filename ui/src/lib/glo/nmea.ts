// NMEA 0183 as the GLO receiver sends it: the two sentences that carry a position, GGA and RMC, from any talker.

export type NmeaSentence =
  | {
      type: 'GGA';
      lat: number | null;
      lon: number | null;
      fixQuality: number;
      satellites: number | null;
      altitude: number | null;
    }
  | { type: 'RMC'; valid: boolean; lat: number | null; lon: number | null; tMs: number | null; speedKnots: number | null };

export interface NmeaFix {
  lat: number;
  lon: number;
  alt: number | null;
  tMs?: number;
}

const HEX_DIGIT = /^[0-9a-fA-F]/;

/** True when the line is "$…*hh" and hh is the XOR of every character between "$" and the last "*". */
export function nmeaChecksumOk(line: string): boolean {
  const text = line.trim();
  const star = text.lastIndexOf('*');
  if (!text.startsWith('$') || star < 0 || text.length - star - 1 < 2) return false;
  const digits = text.slice(star + 1, star + 3);
  if (!HEX_DIGIT.test(digits)) return false;
  const expected = parseInt(digits, 16); // stops at the first character that is not a hexadecimal digit
  let sum = 0;
  for (let i = 1; i < star; i++) sum ^= text.charCodeAt(i);
  return sum === expected;
}

/** A number field: null when empty, NaN when it is not a number. */
function numberField(field: string | undefined): number | null {
  if (field === undefined || field === '') return null;
  return field.trim() === '' ? NaN : Number(field);
}

/**
 * Degrees from ddmm.mmmm (or dddmm.mmmm) and a hemisphere. Null when empty or not a number, and also when the
 * minutes reach 60 or the result lies beyond `limit` degrees: such a value is no position, and it would reach
 * saved acquisitions.
 */
function coordinate(value: string | undefined, hemisphere: string | undefined, limit: number): number | null {
  const n = numberField(value);
  if (n === null || !Number.isFinite(n)) return null;
  const degrees = Math.floor(n / 100);
  const minutes = n - 100 * degrees;
  if (minutes >= 60) return null;
  const result = degrees + minutes / 60;
  if (Math.abs(result) > limit) return null;
  return hemisphere === 'S' || hemisphere === 'W' ? -result : result;
}

/** UTC ms of hhmmss[.fff] on ddmmyy (years 2000 + yy); null when either is short or not numeric. */
function utcTime(time: string | undefined, date: string | undefined): number | null {
  if (!time || !date || time.length < 6 || date.length < 6) return null;
  const pair = (text: string, at: number) => (/^\d\d$/.test(text.slice(at, at + 2)) ? Number(text.slice(at, at + 2)) : NaN);
  const parts = [pair(time, 0), pair(time, 2), pair(time, 4), pair(date, 0), pair(date, 2), pair(date, 4)];
  if (parts.some(Number.isNaN)) return null;
  const [hh, mm, ss, day, month, yy] = parts as [number, number, number, number, number, number];
  return Date.UTC(2000 + yy, month - 1, day, hh, mm, ss);
}

/** The GGA or RMC sentence of a checksummed line, or null for anything else. */
export function parseNmeaSentence(line: string): NmeaSentence | null {
  const text = line.trim();
  if (!text.startsWith('$') || !nmeaChecksumOk(text)) return null;
  const fields = text.slice(1, text.lastIndexOf('*')).split(',');
  const type = fields[0]!.slice(-3);
  if (type === 'GGA') {
    const quality = numberField(fields[6]);
    return {
      type,
      lat: coordinate(fields[2], fields[3], 90),
      lon: coordinate(fields[4], fields[5], 180),
      fixQuality: quality === null || Number.isNaN(quality) ? 0 : quality,
      satellites: numberField(fields[7]),
      altitude: numberField(fields[9]),
    };
  }
  if (type === 'RMC') {
    return {
      type,
      valid: fields[2] === 'A',
      lat: coordinate(fields[3], fields[4], 90),
      lon: coordinate(fields[5], fields[6], 180),
      tMs: utcTime(fields[1], fields[9]),
      speedKnots: numberField(fields[7]),
    };
  }
  return null;
}

/** The position a sentence carries, or null when it carries none. */
export function sentenceToFix(sentence: NmeaSentence): NmeaFix | null {
  if (sentence.lat === null || sentence.lon === null) return null;
  if (sentence.type === 'GGA') {
    if (!(sentence.fixQuality > 0)) return null;
    // A non-finite altitude is no altitude.
    const alt = sentence.altitude !== null && Number.isFinite(sentence.altitude) ? sentence.altitude : null;
    return { lat: sentence.lat, lon: sentence.lon, alt };
  }
  if (!sentence.valid) return null;
  return sentence.tMs === null
    ? { lat: sentence.lat, lon: sentence.lon, alt: null }
    : { lat: sentence.lat, lon: sentence.lon, alt: null, tMs: sentence.tMs };
}
