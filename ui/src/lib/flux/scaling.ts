// Whether a fit can take its samples as they stand, and the powers of two it divides them by when it cannot.
import type { Sample } from './types';

/**
 * Readings a fit takes as they stand: 0, or of a magnitude from 2^-100 to 2^100 (about 7.9e-31 to 1.3e30; no
 * time or reading of an acquisition comes near either end). Why nothing then overflows, with n < 2^32 samples
 * (an array's limit):
 * - A difference that a fit or a window forms (a time or value less a mean of them, or less another one) is at
 *   most 2^101 in magnitude; squares and products of two are at most 2^202, and their sums (Sxx, Syy, Sxy and a
 *   window's running sums) at most 2^234.
 * - A nonzero one of those sums is at least 2^-420: readings in the range are multiples of 2^-152, so a mean of
 *   them is 0 or at least 2^-184, a difference 0 or at least 2^-184 (a multiple of 2^-236), and the products
 *   multiples of 2^-420.
 * - So |slope| ≤ √(Syy/Sxx) ≤ 2^327, the line among the times and a residual stay below 2^430 and the sum of
 *   squared residuals below 2^892; a window's Sxy² and Sxx·Syy stay below 2^468 and its slope below 2^654.
 * Dividing by a power of two is exact while the result stays a normal double. The scales here are at most
 * 2^±100, so a step of degree four in the readings (Sxy², Sxx·Syy) moves by at most 2^±400 and stays normal
 * unless it lies below 2^-622, which takes differences between readings below about 2^-155. A fit of readings
 * that differ by more is, bit for bit, the divided fit brought back (but for a residual's square below 2^-822,
 * from a line passing within 2^-411 of a reading of 0, which may move r² by a unit in its last place).
 */
const LARGEST = 2 ** 100;
const SMALLEST = 2 ** -100;

function takenAsItStands(x: number): boolean {
  const m = Math.abs(x);
  return m <= LARGEST && (m >= SMALLEST || m === 0);
}

/** Whether a fit takes every one of the samples' times and values as it stands: see above. */
export function takenAsTheyStand(pts: readonly Sample[]): boolean {
  for (let i = 0; i < pts.length; i++) {
    if (!takenAsItStands(pts[i].t) || !takenAsItStands(pts[i].v)) return false;
  }
  return true;
}

/** Powers of two that the times and the values are divided by. */
export interface SampleScales {
  t: number;
  v: number;
}

/**
 * For times and for values, a power of two at least their largest magnitude (1 when all are 0). Dividing by it
 * is exact, so the divided samples fit as the samples themselves would, while their squares and products stay
 * finite for any finite readings (a reading past about 1e154, which a backup or an old record may carry, squares
 * to Infinity).
 */
export function sampleScales(times: ArrayLike<number>, values: ArrayLike<number>): SampleScales {
  return { t: powerOfTwoAtLeast(largestMagnitude(times)), v: powerOfTwoAtLeast(largestMagnitude(values)) };
}

function largestMagnitude(xs: ArrayLike<number>): number {
  let largest = 0;
  for (let i = 0; i < xs.length; i++) largest = Math.max(largest, Math.abs(xs[i]));
  return largest;
}

function powerOfTwoAtLeast(largest: number): number {
  if (largest === 0) return 1;
  return 2 ** Math.min(1023, Math.max(-1022, Math.ceil(Math.log2(largest))));
}

/** The samples divided by the scales. */
export function dividedSamples(pts: readonly Sample[], scales: SampleScales): Sample[] {
  return pts.map((p) => ({ t: p.t / scales.t, v: p.v / scales.v }));
}

/** The times and values of samples, in arrays, as a search over their windows reads them. */
export interface SampleArrays {
  times: Float64Array;
  values: Float64Array;
  /** The samples as they stand; false: divided by `sampleScales` of them. */
  asTheyStand: boolean;
}

/** Copies the samples' times and values, divided by powers of two when a fit does not take them as they stand. */
export function sampleArrays(pts: readonly Sample[]): SampleArrays {
  const times = new Float64Array(pts.length);
  const values = new Float64Array(pts.length);
  let asTheyStand = true;
  for (let i = 0; i < pts.length; i++) {
    const { t, v } = pts[i];
    times[i] = t;
    values[i] = v;
    if (!takenAsItStands(t) || !takenAsItStands(v)) asTheyStand = false;
  }
  if (!asTheyStand) {
    const scales = sampleScales(times, values);
    for (let i = 0; i < pts.length; i++) {
      times[i] /= scales.t;
      values[i] /= scales.v;
    }
  }
  return { times, values, asTheyStand };
}
