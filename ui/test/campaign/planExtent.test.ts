import { describe, expect, it } from 'vitest';
import { computeBoundingBox, computeSurveyPoints, planAreaHectares } from '@/lib/campaign';

describe('planAreaHectares', () => {
  it.each([
    ['no points', [], 0],
    ['one point', [{ lat: 45, lon: 7 }], 0],
    ['two points on one meridian', [{ lat: 45, lon: 7 }, { lat: 45.01, lon: 7 }], 0],
    // 0.009 × 111111 m high, 0.009 × 111111 m wide at the equator.
    ['a square at the equator', [{ lat: -0.0045, lon: 20 }, { lat: 0.0045, lon: 20.009 }], (999.999 * 999.999) / 10000],
  ])('of %s', (_name, points, expected) => {
    expect(planAreaHectares(points)).toBeCloseTo(expected, 6);
  });

  it('of a 3 × 4 grid spaced 25 m is 50 m × 75 m = 0.375 ha', () => {
    expect(planAreaHectares(computeSurveyPoints('grid', 3, 4, 1, 25, 45, 7))).toBeCloseTo(0.375, 9);
  });

  it('of a transect is 0 along a meridian and next to 0 along a parallel (box, not hull)', () => {
    expect(planAreaHectares(computeSurveyPoints('transect', 1, 1, 5, 25, 45, 7, 0))).toBe(0);
    expect(planAreaHectares(computeSurveyPoints('transect', 1, 1, 5, 25, 45, 7, 90))).toBeCloseTo(0, 9);
  });

  it('measures the width at the middle latitude of the points', () => {
    // 0.01° of longitude at 60° is 555.5555 m; 0.01° of latitude is 1111.11 m.
    const box = [{ lat: 59.995, lon: 10 }, { lat: 60.005, lon: 10.01 }];
    expect(planAreaHectares(box)).toBeCloseTo((1111.11 * 555.555) / 10000, 4);
  });
});

describe('computeBoundingBox', () => {
  it('is nothing for no points', () => {
    expect(computeBoundingBox([])).toBeNull();
  });

  it('around one point is 50 m high and 50 m wide by default', () => {
    const box = computeBoundingBox([{ lat: 45, lon: 7 }])!;
    expect((box.maxLat - box.minLat) * 111111).toBeCloseTo(50, 9);
    expect((box.maxLon - box.minLon) * 111111 * Math.SQRT1_2).toBeCloseTo(50, 9);
    expect((box.minLat + box.maxLat) / 2).toBeCloseTo(45, 12);
    expect((box.minLon + box.maxLon) / 2).toBeCloseTo(7, 12);
  });

  it('widens the points extent by the margin on every side', () => {
    const points = [
      { lat: 10, lon: 20 },
      { lat: 10.002, lon: 19.999 },
      { lat: 9.999, lon: 20.003 },
    ];
    const tight = computeBoundingBox(points, 0)!;
    expect(tight).toEqual({ minLat: 9.999, maxLat: 10.002, minLon: 19.999, maxLon: 20.003 });
    const wide = computeBoundingBox(points, 100)!;
    const cosMid = Math.cos((((9.999 + 10.002) / 2) * Math.PI) / 180);
    expect((tight.minLat - wide.minLat) * 111111).toBeCloseTo(100, 9);
    expect((wide.maxLat - tight.maxLat) * 111111).toBeCloseTo(100, 9);
    expect((tight.minLon - wide.minLon) * 111111 * cosMid).toBeCloseTo(100, 9);
    expect((wide.maxLon - tight.maxLon) * 111111 * cosMid).toBeCloseTo(100, 9);
  });
});
