import { describe, expect, it } from 'vitest';
import { buildMultiChartData, buildSoloChartData } from '@/screens/charts';
import type { Sample } from '@/lib/types';

/** n samples at 1 Hz from t = 0, value = f(t). */
const ramp = (n: number, f: (t: number) => number = (t) => 400 + t): Sample[] =>
  Array.from({ length: n }, (_, i) => ({ t: i, v: f(i) }));

describe('solo chart data', () => {
  it('gives a flux stream its window regression only inside the window', () => {
    // Flat for 30 s, then 1 ppm/s: a window over the ramp fits the ramp exactly.
    const samples = ramp(100, (t) => (t < 30 ? 400 : 400 + (t - 30)));
    const points = buildSoloChartData(samples, 'full', true, 30, 90);
    expect(points).toHaveLength(100);
    for (const p of points) {
      if (p.t < 30 || p.t > 90) expect(p.reg).toBeNull();
      else expect(p.reg).toBeCloseTo(p.v, 6);
    }
  });

  it('rounds the regression to 3 decimals and fits all shown samples when fewer than 2 lie inside', () => {
    const samples = [
      { t: 0, v: 0 },
      { t: 1, v: 1 / 3 },
      { t: 2, v: 2 / 3 },
    ];
    const points = buildSoloChartData(samples, 'full', true, 1.5, null);
    expect(points.map((p) => p.reg)).toEqual([null, null, 0.667]);
  });

  it.each([
    ['a flux stream with one sample: the regression is the value', [{ t: 0, v: 412.5 }], true, [412.5]],
    ['a stream that is not flux: no regression', ramp(3), false, [null, null, null]],
    ['no samples: no points', [], true, []],
  ])('%s', (_name, samples, isFlux, regs) => {
    expect(buildSoloChartData(samples as Sample[], 'full', isFlux as boolean, null, null).map((p) => p.reg)).toEqual(regs);
  });

  it('counts only readings among the two inside the window: a sample stored as null is none', () => {
    // Inside [1.5, ∞): one reading and one lost one, so the fit is over all the readings, 0 → 2 at 1 per s.
    const samples = [
      { t: 0, v: 0 },
      { t: 1, v: 1 },
      { t: 2, v: 2 },
      { t: 3, v: null as unknown as number },
    ];
    expect(buildSoloChartData(samples, 'full', true, 1.5, null).map((p) => p.reg)).toEqual([null, null, 2, 3]);
  });

  it('shows the last 120 samples in window view, and all of a shorter series', () => {
    const long = buildSoloChartData(ramp(300), 'window', false, null, null);
    expect(long).toHaveLength(120);
    expect(long[0].t).toBe(180);
    expect(buildSoloChartData(ramp(50), 'window', false, null, null)).toHaveLength(50);
  });
});

describe('multi chart data', () => {
  it('has as many rows as the shortest stream, timed by the first, paired by index', () => {
    const series = { '53aa': ramp(100), '53b1': ramp(80, () => 21).map((s) => ({ ...s, t: s.t + 0.5 })) };
    const rows = buildMultiChartData(series, ['53aa', '53b1'], 'full', {});
    expect(rows).toHaveLength(80);
    expect(rows[79]).toMatchObject({ t: 79, '53aa': 479, '53b1': 21 });
  });

  it('gives a gas "_reg" values only for rows inside its own window', () => {
    const series = { '53aa': ramp(100), '53b1': ramp(100, () => 21) };
    const rows = buildMultiChartData(series, ['53aa', '53b1'], 'full', { '53aa': { start: 30, end: 90 } });
    for (const r of rows) {
      if (r.t >= 30 && r.t <= 90) expect(r['53aa_reg']).toBeCloseTo(400 + r.t, 6);
      else expect(r['53aa_reg']).toBeNull();
      // The temperature has no molar mass: no regression line at all.
      expect('53b1_reg' in r).toBe(false);
    }
  });

  it.each([
    ['no ids', {}, []],
    ['a selected stream without samples', { '53aa': ramp(5) }, ['53aa', '53ae']],
  ])('has no rows with %s', (_name, series, ids) => {
    expect(buildMultiChartData(series as Record<string, Sample[]>, ids as string[], 'full', {})).toEqual([]);
  });

  it('gives a gas with a single sample no regression', () => {
    const rows = buildMultiChartData({ '53aa': [{ t: 0, v: 400 }] }, ['53aa'], 'full', {});
    expect(rows).toEqual([{ t: 0, '53aa': 400 }]);
  });
});
