import { describe, expect, it } from 'vitest';
import { computeFlux, finiteSamples, linReg, recalcFlux, type RecalcInput, type Sample } from '@/lib/flux';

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

  it.each(['maxSlope', 'maxR2', 'maxSlopeR2'])('%s over readings of 1e200 picks the window it picks at 1, with a finite fit', (mode) => {
    const plain = recalcFlux(input(series([0, 1, 2, 4, 6, 5]), mode, 3))!;
    const huge = recalcFlux(input(series([0, 1, 2, 4, 6, 5].map((v) => v * 1e200)), mode, 3))!;
    expect([huge.rangeStart, huge.rangeEnd]).toEqual([plain.rangeStart, plain.rangeEnd]);
    expect([huge.slope, huge.intercept, huge.r2].every(Number.isFinite)).toBe(true);
    expect(huge.r2).toBeCloseTo(plain.r2, 12);
    expect(huge.slope / (plain.slope * 1e200)).toBeCloseTo(1, 12);
  });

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

/**
 * The sliding window as a second pass over every window (running means of t and v, then the centred
 * sums and the residuals of each window), the earliest window keeping a tie: the computation that the
 * one-pass search replaces.
 */
function twoPass(input: RecalcInput) {
  const pts = finiteSamples(input.data);
  const count = pts.length;
  if (count < 2) return null;
  const s = Math.min(count, Math.max(2, Math.floor(input.interval) || 0));
  const best = { maxSlope: [-Infinity, 0], maxR2: [-Infinity, 0], maxSlopeR2: [-Infinity, 0] };
  let sumT = 0;
  let sumV = 0;
  for (let i = 0; i < s; i++) {
    sumT += pts[i].t;
    sumV += pts[i].v;
  }
  for (let start = 0; start + s <= count; start++) {
    if (start > 0) {
      sumT += pts[start + s - 1].t - pts[start - 1].t;
      sumV += pts[start + s - 1].v - pts[start - 1].v;
    }
    const [mt, mv] = [sumT / s, sumV / s];
    let [sxx, syy, sxy, sse] = [0, 0, 0, 0];
    for (let i = start; i < start + s; i++) {
      sxx += (pts[i].t - mt) ** 2;
      syy += (pts[i].v - mv) ** 2;
      sxy += (pts[i].t - mt) * (pts[i].v - mv);
    }
    const slope = sxx === 0 ? 0 : sxy / sxx;
    for (let i = start; i < start + s; i++) sse += (pts[i].v - (slope * (pts[i].t - mt) + mv)) ** 2;
    const r2 = syy === 0 ? 1 : Math.max(0, 1 - sse / syy);
    for (const [key, score] of [['maxSlope', slope], ['maxR2', r2], ['maxSlopeR2', slope * r2]] as const) {
      if (score > best[key][0]) best[key] = [score, start];
    }
  }
  const mode = input.mode === 'maxSlope' || input.mode === 'maxR2' ? input.mode : 'maxSlopeR2';
  const first = best[mode][1];
  const window = pts.slice(first, first + s);
  const fit = linReg(window);
  const flux = computeFlux(fit.slope, input.hc, 101325, 293.15, input.molarMass, input.fluxUnit as 'mol/m²/d');
  return { ...fit, numPoints: s, rangeStart: window[0].t, rangeEnd: window[s - 1].t, flux };
}

/** Gaussian-ish noise of the given spread from a fixed seed. */
function noise(seed: number, spread: number) {
  const rand = rng(seed);
  return () => (rand() + rand() + rand() - 1.5) * spread;
}

const build = (n: number, time: (i: number) => number, value: (t: number, i: number) => number): Sample[] =>
  Array.from({ length: n }, (_, i) => ({ t: time(i), v: value(time(i), i) }));

const jitter = noise(7, 1e-3);
const rise = noise(11, 0.05);
const late = noise(13, 0.2);

// Series on which the best window is well defined, and straight or flat ones on which every window ties.
const cases: Array<{ name: string; data: Sample[]; ties?: boolean }> = [
  { name: 'straight, whole seconds', data: build(300, (i) => i, (t) => 400 + 0.5 * t), ties: true },
  { name: 'straight, 0.7 s steps', data: build(300, (i) => 0.7 * i, (t) => 412.3 + 0.0137 * t), ties: true },
  { name: 'flat', data: build(300, (i) => i, () => 412.37), ties: true },
  { name: 'flat at 400 ppm with 10⁻³ noise', data: build(600, (i) => i, () => 400 + jitter()) },
  { name: 'rising 400 ppm with 10⁻³ noise', data: build(600, (i) => i, (t) => 400 + 0.02 * t + jitter()) },
  {
    name: 'chamber curve, t near 10⁵ s',
    data: build(900, (i) => 99_100 + i, (t) => 2000 - 1600 * Math.exp(-(t - 99_100) / 400) + rise()),
  },
  {
    name: 'one day at 50 s, t up to 10⁵ s',
    data: build(2000, (i) => 50 * i, (t) => 410 + 30 * Math.sin(t / 9000) + late()),
  },
  {
    name: 'a blank sample at 0 s, then 400 samples near 10⁵ s',
    data: build(401, (i) => (i === 0 ? 0 : 99_600 + i), (t) => (t === 0 ? 0 : 400 + 0.01 * (t - 99_600) + jitter())),
  },
  {
    name: 'NaN samples and nulls from saved JSON',
    data: build(400, (i) => i * 1.5, (t, i) =>
      i % 37 === 5 ? NaN : i % 53 === 9 ? (null as unknown as number) : 400 + 0.3 * t - 0.0004 * t * t + rise()),
  },
];

describe('recalcFlux in one pass against the two-pass computation', () => {
  const rel = (a: number, b: number) => Math.abs(a - b) / Math.max(Math.abs(a), Math.abs(b), Number.MIN_VALUE);

  for (const { name, data, ties } of cases) {
    const count = finiteSamples(data).length;
    // Windows of 2 and of N, and the Review screen's shares in between.
    const intervals = [2, 3, Math.round(count * 0.1), Math.round(count * 0.5), Math.round(count * 0.8), count];
    it.each(['maxSlope', 'maxR2', 'maxSlopeR2'])(`${name}: %s`, (mode) => {
      for (const interval of intervals) {
        const got = recalcFlux(input(data, mode, interval))!;
        const want = twoPass(input(data, mode, interval))!;
        const at = `interval ${interval}`;
        if (ties) {
          expect(got.rangeStart, at).toBe(data[0].t);
        } else {
          expect([got.rangeStart, got.rangeEnd], at).toEqual([want.rangeStart, want.rangeEnd]);
        }
        expect(got.numPoints, at).toBe(want.numPoints);
        for (const key of ['slope', 'intercept', 'r2', 'flux'] as const) {
          expect(rel(got[key], want[key]), `${at} ${key}`).toBeLessThanOrEqual(1e-12);
        }
      }
    });
  }
});
