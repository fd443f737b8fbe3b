import { describe, expect, it } from 'vitest';
import { buildKrigingModel, invertMatrix } from '@/lib/campaign';

function expectMatrixClose(actual: number[][] | null, expected: number[][]) {
  expect(actual).not.toBeNull();
  actual!.forEach((row, i) => row.forEach((v, j) => expect(v).toBeCloseTo(expected[i][j], 12)));
}

describe('invertMatrix', () => {
  it.each([
    ['a 2 × 2 matrix', [[4, 7], [2, 6]], [[0.6, -0.7], [-0.2, 0.4]]],
    ['one that needs a row swap (zero first pivot)', [[0, 1], [1, 0]], [[0, 1], [1, 0]]],
    ['a 3 × 3 matrix', [[2, 0, 0], [0, 0, 4], [0, 0.5, 0]], [[0.5, 0, 0], [0, 0, 2], [0, 0.25, 0]]],
  ])('inverts %s', (_name, m, expected) => {
    expectMatrixClose(invertMatrix(m), expected);
  });

  it.each([
    ['dependent rows', [[1, 2], [2, 4]]],
    ['a zero column', [[0, 1], [0, 3]]],
    ['pivots below 1e-12', [[1e-13, 0], [0, 1e-13]]],
  ])('answers nothing for %s', (_name, m) => {
    expect(invertMatrix(m)).toBeNull();
  });
});

describe('buildKrigingModel', () => {
  it('is not built from fewer than three points', () => {
    expect(buildKrigingModel([])).toBeNull();
    expect(buildKrigingModel([{ x: 0, y: 0, value: 1 }, { x: 1, y: 0, value: 2 }])).toBeNull();
  });

  it('is not built when two points share a place with different values (singular system)', () => {
    const points = [
      { x: 0, y: 0, value: 1 },
      { x: 0, y: 0, value: 5 },
      { x: 2, y: 1, value: 3 },
    ];
    expect(buildKrigingModel(points)).toBeNull();
  });

  it.each([
    ['the same value everywhere', [{ x: 0, y: 0, value: 4 }, { x: 1, y: 0, value: 4 }, { x: 0, y: 3, value: 4 }], 4],
    ['values varying by less than 1e-9', [{ x: 0, y: 0, value: 1 }, { x: 1, y: 0, value: 1 + 1e-6 }, { x: 0, y: 3, value: 1 }], 1 + 1e-6 / 3],
    ['all points in one place', [{ x: 2, y: 2, value: 1 }, { x: 2, y: 2, value: 2 }, { x: 2, y: 2, value: 6 }], 3],
  ])('estimates the mean everywhere for %s', (_name, points, mean) => {
    const model = buildKrigingModel(points)!;
    for (const [x, y] of [[0, 0], [5, -3], [2, 2]]) expect(model(x, y)).toBeCloseTo(mean, 12);
  });

  it('passes through every measurement (no nugget)', () => {
    const points = [
      { x: 0, y: 0, value: 2 },
      { x: 3, y: 1, value: -1 },
      { x: 1, y: 4, value: 7 },
      { x: 5, y: 5, value: 3 },
    ];
    const model = buildKrigingModel(points)!;
    for (const p of points) expect(model(p.x, p.y)).toBeCloseTo(p.value, 9);
  });

  it('gives the mean at the centre of a symmetric layout', () => {
    const model = buildKrigingModel([
      { x: 1, y: 0, value: 1 },
      { x: -1, y: 0, value: 2 },
      { x: 0, y: 1, value: 3 },
      { x: 0, y: -1, value: 6 },
    ])!;
    expect(model(0, 0)).toBeCloseTo(3, 12);
  });

  // Three points on a line at 0, 1 and 2 with values 0, 0 and 3: variance 2, range 0.6 × 2 = 1.2,
  // γ(1) = 415/216, γ(h ≥ 1.2) = 2. Solving the 4 × 4 system by hand gives the weight of the third point:
  // 193390/530496 at x = 3 and 19180/33156 at x = 1.6.
  it.each([
    [3, (3 * 193390) / 530496],
    [1.6, (3 * 19180) / 33156],
    [1, 0],
  ])('matches a hand-solved system at x = %s', (x, expected) => {
    const model = buildKrigingModel([
      { x: 0, y: 0, value: 0 },
      { x: 1, y: 0, value: 0 },
      { x: 2, y: 0, value: 3 },
    ])!;
    expect(model(x, 0)).toBeCloseTo(expected, 9);
  });

  it('does not depend on the scale of the coordinates', () => {
    const points = [
      { x: 0, y: 0, value: 0 },
      { x: 1, y: 0, value: 0 },
      { x: 2, y: 0, value: 3 },
    ];
    const tiny = buildKrigingModel(points.map((p) => ({ ...p, x: p.x * 1e-3 })))!;
    expect(tiny(1.6e-3, 0)).toBeCloseTo((3 * 19180) / 33156, 9);
  });
});
