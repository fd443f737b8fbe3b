import { describe, expect, it } from 'vitest';
import { computeFlux, linReg, recalcFlux, type RecalcInput, type Sample } from '@/lib/flux';

const series = (vs: number[]): Sample[] => vs.map((v, t) => ({ t, v }));
const input = (data: Sample[], mode: string, interval: number): RecalcInput => ({
  data,
  mode,
  interval,
  pressures: [],
  temperatures: [],
  hc: 0.068421,
  molarMass: 44.01,
  fluxUnit: 'mol/m²/d',
});

describe('recalcFlux', () => {
  const data = series([0, 1, 2, 4, 6, 8]);

  it.each([
    ['maxSlope', 2, 4],
    ['maxR2', 0, 2],
    ['maxSlopeR2', 2, 4],
    ['anything else', 2, 4],
  ])('%s picks t %d–%d', (mode, start, end) => {
    const r = recalcFlux(input(data, mode, 3))!;
    expect([r.rangeStart, r.rangeEnd, r.numPoints]).toEqual([start, end, 3]);
    const refit = linReg(data.slice(start, end + 1));
    expect(r.slope).toBe(refit.slope);
    expect(r.intercept).toBe(refit.intercept);
    expect(r.r2).toBe(refit.r2);
  });

  it('computes the flux from the mean stored pressure and temperature', () => {
    const r = recalcFlux({
      ...input(series([0, 2, 4, 6]), 'maxSlope', 10),
      pressures: [1000, 1020],
      temperatures: [18, 22],
      fluxUnit: 'g/m²/d',
    })!;
    const expected = computeFlux(2, 0.068421, 101000, 293.15, 44.01, 'g/m²/d');
    expect(Math.abs(r.flux - expected) / expected).toBeLessThan(1e-12);
  });

  it('uses the whole series for a long interval and two samples for 0 or 1', () => {
    expect(recalcFlux(input(data, 'maxR2', 100))).toMatchObject({ numPoints: 6, rangeStart: 0, rangeEnd: 5 });
    for (const interval of [0, 1, -4, NaN]) {
      expect(recalcFlux(input(data, 'maxSlope', interval))!.numPoints).toBe(2);
    }
  });

  it('answers null without two samples', () => {
    expect(recalcFlux(input([], 'maxSlope', 3))).toBeNull();
    expect(recalcFlux(input(series([5]), 'maxSlope', 3))).toBeNull();
    expect(recalcFlux(input([{ t: 0, v: 1 }, { t: 1, v: NaN }], 'maxSlope', 3))).toBeNull();
  });

  it('picks the least steep fall of a falling series', () => {
    const r = recalcFlux(input(series([10, 5, 4, 3.5, 0]), 'maxSlope', 2))!;
    expect([r.rangeStart, r.rangeEnd]).toEqual([2, 3]);
  });

  it('ignores samples that are not finite numbers', () => {
    const dirty = [...data.slice(0, 3), { t: 2.5, v: NaN }, { t: 2.7, v: null as unknown as number }, ...data.slice(3)];
    expect(recalcFlux(input(dirty, 'maxSlopeR2', 3))).toEqual(recalcFlux(input(data, 'maxSlopeR2', 3)));
  });
});

/** Every window fitted by linReg, winners chosen with the same rules. */
function oracle(data: Sample[], mode: string, s: number) {
  const scores: number[] = [];
  for (let start = 0; start + s <= data.length; start++) {
    const r = linReg(data.slice(start, start + s));
    scores.push(mode === 'maxSlope' ? r.slope : mode === 'maxR2' ? r.r2 : r.slope * r.r2);
  }
  return scores;
}

function rng(seed: number) {
  let x = seed >>> 0;
  return () => {
    x = (x * 1664525 + 1013904223) >>> 0;
    return x / 2 ** 32;
  };
}

describe('recalcFlux against a brute-force oracle', () => {
  it('chooses a window whose score is the best on random series', () => {
    const rand = rng(42);
    for (let trial = 0; trial < 200; trial++) {
      const n = 3 + Math.floor(rand() * 60);
      let v = 400 + rand() * 50;
      let t = 0;
      const data: Sample[] = [];
      for (let i = 0; i < n; i++) {
        v += (rand() - 0.3) * 3;
        t = Math.round((t + 0.5 + rand()) * 10) / 10;
        data.push({ t, v });
      }
      const interval = 2 + Math.floor(rand() * n);
      const s = Math.min(n, interval);
      for (const mode of ['maxSlope', 'maxR2', 'maxSlopeR2']) {
        const r = recalcFlux(input(data, mode, interval))!;
        const scores = oracle(data, mode, s);
        const best = Math.max(...scores);
        const start = data.findIndex((p) => p.t === r.rangeStart);
        expect(r.numPoints).toBe(s);
        expect(r.rangeEnd).toBe(data[start + s - 1].t);
        expect(best - scores[start]).toBeLessThanOrEqual(1e-9 * Math.max(1, Math.abs(best)));
      }
    }
  });
});
