import { describe, expect, it } from 'vitest';
import { linReg } from '@/lib/flux';

const pts = (rows: Array<[number, number]>) => rows.map(([t, v]) => ({ t, v }));

describe('linReg', () => {
  it('fits an exact line', () => {
    const r = linReg(pts([[0, 400], [10, 410], [20, 420], [30, 430]]));
    expect(r.slope).toBeCloseTo(1, 12);
    expect(r.intercept).toBeCloseTo(400, 10);
    expect(r.r2).toBeCloseTo(1, 12);
  });

  it.each([
    ['no samples', [], { slope: 0, intercept: 0, r2: 0 }],
    ['one sample', [[3, 7]], { slope: 0, intercept: 0, r2: 0 }],
    ['one shared time', [[5, 1], [5, 3], [5, 8]], { slope: 0, intercept: 4, r2: 0 }],
    ['one shared value', [[0, 2], [1, 2], [2, 2]], { slope: 0, intercept: 2, r2: 1 }],
  ] as const)('degenerate case: %s', (_name, rows, expected) => {
    const r = linReg(pts(rows as unknown as Array<[number, number]>));
    expect(r.slope).toBeCloseTo(expected.slope, 12);
    expect(r.intercept).toBeCloseTo(expected.intercept, 12);
    expect(r.r2).toBeCloseTo(expected.r2, 12);
  });

  it('gives r2 between 0 and 1 for scattered data', () => {
    const r = linReg(pts([[0, 1], [1, 5], [2, 0], [3, 4], [4, 1]]));
    expect(r.r2).toBeGreaterThanOrEqual(0);
    expect(r.r2).toBeLessThan(0.1);
  });

  it('leaves out readings that are not finite numbers', () => {
    const clean = pts([[0, 400], [10, 410], [20, 420], [30, 430]]);
    const dirty = [
      ...clean.slice(0, 2),
      { t: 15, v: NaN },
      { t: 16, v: null as unknown as number },
      { t: 17, v: Infinity },
      ...clean.slice(2),
    ];
    expect(linReg(dirty)).toEqual(linReg(clean));
    expect(linReg([{ t: 0, v: NaN }, { t: 1, v: 5 }])).toEqual({ slope: 0, intercept: 0, r2: 0 });
  });

  // Finite readings of any size, as a backup or an old record may carry them, give a finite fit: the same line,
  // scaled, and the same r².
  const scattered = pts([[0, 1], [1, 5], [2, 0], [3, 4], [4, 1], [5, 7]]);
  it.each([
    ['values of 1e200', 1, 1e200],
    ['values near the largest double', 1, 2 ** 1020],
    ['values of 1e-300', 1, 1e-300],
    ['times of 1e300', 1e300, 1],
    ['times of 1e-100 and values of 1e200', 1e-100, 1e200],
  ])('%s', (_, timeScale, valueScale) => {
    const base = linReg(scattered);
    const r = linReg(scattered.map(({ t, v }) => ({ t: t * timeScale, v: v * valueScale })));
    expect([r.slope, r.intercept, r.r2].every(Number.isFinite)).toBe(true);
    expect(r.slope / ((base.slope * valueScale) / timeScale)).toBeCloseTo(1, 12);
    expect(r.intercept / (base.intercept * valueScale)).toBeCloseTo(1, 12);
    expect(r.r2).toBeCloseTo(base.r2, 12);
  });
});
