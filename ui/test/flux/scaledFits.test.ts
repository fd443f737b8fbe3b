// Readings of ordinary size are fitted as they stand, readings of any other size divided by powers of two. Both
// must give the same fit: multiplying every reading by 2^k is exact, so the fit of the multiplied readings,
// brought back by 2^k, is bit for bit the fit of the readings themselves.
import { describe, expect, it } from 'vitest';
import { linReg, recalcFlux, type Sample } from '@/lib/flux';

function rng(seed: number) {
  let x = seed >>> 0;
  return () => {
    x = (x * 1664525 + 1013904223) >>> 0;
    return x / 2 ** 32;
  };
}

function series(n: number, seed: number, time: (i: number) => number, value: (t: number, noise: number) => number): Sample[] {
  const rand = rng(seed);
  return Array.from({ length: n }, (_, i) => ({ t: time(i), v: value(time(i), rand() - 0.5) }));
}

const cases: Array<[string, Sample[]]> = [
  ['a chamber rising at 10 Hz', series(600, 1, (i) => i / 10, (t, e) => 2000 - 1600 * Math.exp(-t / 40) + e)],
  ['a flat series with 1e-3 noise', series(400, 2, (i) => i, (_, e) => 412.37 + 1e-3 * e)],
  ['a falling series late in a day', series(300, 3, (i) => 86_000 + 0.7 * i, (t, e) => 900 - 0.02 * (t - 86_000) + 0.3 * e)],
  ['ppb readings', series(300, 4, (i) => 0.5 * i, (t, e) => 1.8e-3 * t + 2e-4 * e)],
  ['readings near 2^99 over times near 2^-99', series(200, 5, (i) => i * 2 ** -99, (t, e) => 2 ** 99 * (1 + t * 2 ** 90 + 0.01 * e))],
];

// Each pushes the readings past the range a fit takes as they stand, on one side or the other: to where their
// squares would overflow (2^540) or fall below the normal doubles (2^-560), or times and values both.
const powers: Array<[number, number]> = [
  [0, 540],
  [0, -560],
  [540, 0],
  [-560, 0],
  [-300, 200],
];

const times2 = (samples: Sample[], kt: number, kv: number): Sample[] =>
  samples.map(({ t, v }) => ({ t: t * 2 ** kt, v: v * 2 ** kv }));

describe('a fit of readings as they stand and of the same readings times a power of two', () => {
  it.each(cases)('%s: linReg gives the same line bit for bit', (_, samples) => {
    const plain = linReg(samples);
    for (const [kt, kv] of powers) {
      const far = linReg(times2(samples, kt, kv));
      expect([far.slope * 2 ** (kt - kv), far.intercept * 2 ** -kv, far.r2], `2^${kt} s, 2^${kv}`).toEqual([
        plain.slope,
        plain.intercept,
        plain.r2,
      ]);
    }
  });

  it.each(cases)('%s: recalcFlux picks the same window and fit bit for bit', (_, samples) => {
    for (const mode of ['maxSlope', 'maxR2', 'maxSlopeR2']) {
      for (const interval of [2, 25, Math.round(samples.length * 0.8)]) {
        const input = { mode, interval, pressures: [], temperatures: [], hc: 0.1, molarMass: null, fluxUnit: 'mol/m²/d' };
        const plain = recalcFlux({ ...input, data: samples })!;
        for (const [kt, kv] of powers) {
          const far = recalcFlux({ ...input, data: times2(samples, kt, kv) })!;
          const at = `${mode}, interval ${interval}, 2^${kt} s, 2^${kv}`;
          expect([far.rangeStart * 2 ** -kt, far.rangeEnd * 2 ** -kt, far.numPoints], at).toEqual([plain.rangeStart, plain.rangeEnd, plain.numPoints]);
          expect([far.slope * 2 ** (kt - kv), far.intercept * 2 ** -kv, far.r2], at).toEqual([plain.slope, plain.intercept, plain.r2]);
        }
      }
    }
  });
});
