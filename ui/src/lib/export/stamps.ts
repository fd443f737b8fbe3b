import type { Acquisition, Sample } from '@/lib/types';

const two = (n: number) => String(n).padStart(2, '0');

/** The moment of a sample: the acquisition's start plus `t` seconds, to the nearest millisecond. */
export function sampleTimeMs(timestamp: number, t: number): number {
  return Math.round(timestamp + 1000 * t);
}

/** Local time as DDMMYYYYHHMMSS. */
export function localStamp(ms: number): string {
  const d = new Date(ms);
  return `${two(d.getDate())}${two(d.getMonth() + 1)}${d.getFullYear()}${two(d.getHours())}${two(d.getMinutes())}${two(d.getSeconds())}`;
}

/**
 * A date-time cell showing the local wall-clock time of a moment, as the sample id and the file name do. The
 * workbook writer stores a date's UTC fields, so the date handed to it carries the local fields as UTC.
 */
export function localDateTimeCell(ms: number): Date {
  const d = new Date(ms);
  return new Date(
    Date.UTC(d.getFullYear(), d.getMonth(), d.getDate(), d.getHours(), d.getMinutes(), d.getSeconds(), d.getMilliseconds()),
  );
}

/** The UTC date as YYYY-MM-DD. */
export function utcDate(ms: number): string {
  return new Date(ms).toISOString().slice(0, 10);
}

/** ISO 8601 in UTC with milliseconds. */
export function isoTime(ms: number): string {
  return new Date(ms).toISOString();
}

/** The samples of the first stream, in `dimensions` order, that has any; null when none has. */
export function firstSampledStream(a: Pick<Acquisition, 'dimensions' | 'data'>): Sample[] | null {
  for (const d of a.dimensions) {
    const samples = a.data[d.id];
    if (samples && samples.length > 0) return samples;
  }
  return null;
}

/** The time of the last sample of the first sampled stream; null for an acquisition without samples. */
export function endTimeMs(a: Pick<Acquisition, 'timestamp' | 'dimensions' | 'data'>): number | null {
  const samples = firstSampledStream(a);
  return samples ? sampleTimeMs(a.timestamp, samples[samples.length - 1].t) : null;
}
