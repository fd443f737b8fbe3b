import { describe, expect, it } from 'vitest';
import { computeSurveyPoints, MAX_GRID_ROWS, MAX_PLAN_COUNT, planPoints } from '@/lib/campaign';
import type { CampaignParams, PlanPoint } from '@/lib/types';

const LAT = 45;
const LON = 7;
// cos 45° without going through the code's degree-to-radian conversion.
const COS_LAT = Math.SQRT1_2;

/** Offsets of a point from the centre in metres, on the plan's sphere of 111111 m per degree. */
function offsetM(p: PlanPoint, lat = LAT, lon = LON, cosLat = COS_LAT): { north: number; east: number } {
  return { north: (p.lat - lat) * 111111, east: (p.lon - lon) * 111111 * cosLat };
}

function expectOffset(p: PlanPoint, north: number, east: number) {
  const o = offsetM(p);
  expect(o.north).toBeCloseTo(north, 6);
  expect(o.east).toBeCloseTo(east, 6);
}

const labels = (points: readonly PlanPoint[]) => points.map((p) => p.label);

describe('computeSurveyPoints', () => {
  it.each([
    ['grid', 3, 4, 8, 25, 30],
    ['transect', 3, 4, 6, 10, 45],
    ['radial', 3, 4, 9, 40, 0],
    ['random', 3, 4, 17, 5, 0],
  ])('gives equal points for equal parameters (%s)', (pattern, rows, cols, count, spacing, orientation) => {
    const a = computeSurveyPoints(pattern, rows, cols, count, spacing, LAT, LON, orientation);
    const b = computeSurveyPoints(pattern, rows, cols, count, spacing, LAT, LON, orientation);
    expect(a.length).toBeGreaterThan(0);
    expect(b).toEqual(a);
  });

  it.each([
    ['free', 3, 4, 8],
    ['free', 100, 100, 100],
    ['hexagon', 3, 4, 8],
    ['', 3, 4, 8],
    ['Grid', 3, 4, 8],
  ])('has no points for pattern "%s"', (pattern, rows, cols, count) => {
    expect(computeSurveyPoints(pattern, rows, cols, count, 25, LAT, LON, 0)).toEqual([]);
  });

  describe('grid', () => {
    const grid = computeSurveyPoints('grid', 3, 4, 99, 25, LAT, LON, 123);

    it('runs row by row, A1 to C4', () => {
      expect(labels(grid)).toEqual(['A1', 'A2', 'A3', 'A4', 'B1', 'B2', 'B3', 'B4', 'C1', 'C2', 'C3', 'C4']);
    });

    it.each([
      ['A1', 25, -37.5],
      ['A4', 25, 37.5],
      ['B2', 0, -12.5],
      ['B3', 0, 12.5],
      ['C1', -25, -37.5],
      ['C4', -25, 37.5],
    ])('puts %s %s m north and %s m east of the centre', (label, north, east) => {
      expectOffset(grid.find((p) => p.label === label)!, north, east);
    });

    it('spaces neighbours by the spacing along rows and columns', () => {
      for (let i = 0; i < grid.length; i++) {
        const o = offsetM(grid[i]);
        if (i % 4 < 3) expect(offsetM(grid[i + 1]).east - o.east).toBeCloseTo(25, 6);
        if (i + 4 < grid.length) expect(o.north - offsetM(grid[i + 4]).north).toBeCloseTo(25, 6);
      }
    });

    it('of 1 × 1 is the centre itself, "A1"', () => {
      expect(computeSurveyPoints('grid', 1, 1, 5, 25, LAT, LON)).toEqual([{ lat: LAT, lon: LON, label: 'A1' }]);
    });

    it('names rows past the 26th with the characters after "Z"', () => {
      const tall = computeSurveyPoints('grid', 29, 1, 1, 10, LAT, LON);
      expect(labels(tall).slice(24)).toEqual(['Y1', 'Z1', '[1', '\\1', ']1']);
      expectOffset(tall[0], 140, 0);
      expectOffset(tall[28], -140, 0);
    });
  });

  describe('transect', () => {
    it('of 5 points at 90° runs west to east through the centre', () => {
      const line = computeSurveyPoints('transect', 9, 9, 5, 20, LAT, LON, 90);
      expect(labels(line)).toEqual(['1', '2', '3', '4', '5']);
      [-40, -20, 0, 20, 40].forEach((east, i) => expectOffset(line[i], 0, east));
    });

    it('at 0° runs south to north', () => {
      const line = computeSurveyPoints('transect', 1, 1, 4, 10, LAT, LON, 0);
      [-15, -5, 5, 15].forEach((north, i) => expectOffset(line[i], north, 0));
    });

    it('at 135° runs from north-west to south-east, spacing apart', () => {
      const line = computeSurveyPoints('transect', 1, 1, 3, 10, LAT, LON, 135);
      const d = 10 * Math.SQRT1_2;
      expectOffset(line[0], d, -d);
      expectOffset(line[1], 0, 0);
      expectOffset(line[2], -d, d);
    });
  });

  describe('radial', () => {
    it('of 8 points has the centre "C" and seven ring points 360/7° apart, "1" due north', () => {
      const star = computeSurveyPoints('radial', 1, 1, 8, 30, LAT, LON);
      expect(labels(star)).toEqual(['C', '1', '2', '3', '4', '5', '6', '7']);
      expectOffset(star[0], 0, 0);
      star.slice(1).forEach((p, j) => {
        const { north, east } = offsetM(p);
        expect(Math.hypot(north, east)).toBeCloseTo(30, 6);
        const angle = ((Math.atan2(east, north) * 180) / Math.PI + 360) % 360;
        expect(angle).toBeCloseTo((j * 360) / 7, 6);
      });
    });

    it.each([
      [1, ['C', '1']],
      [2, ['C', '1']],
      [3, ['C', '1', '2']],
    ])('of %s point(s) gives %j', (count, expected) => {
      const star = computeSurveyPoints('radial', 1, 1, count, 12, LAT, LON);
      expect(labels(star)).toEqual(expected);
      expectOffset(star[1], 12, 0);
    });
  });

  describe('random (a deterministic spiral)', () => {
    it('of 1 point lies √0.5 × spacing due north', () => {
      const [only, ...rest] = computeSurveyPoints('random', 1, 1, 1, 20, LAT, LON);
      expect(rest).toEqual([]);
      expect(only.label).toBe('1');
      expectOffset(only, Math.sqrt(0.5) * 20, 0);
    });

    it('fills the disc of radius spacing × √n outwards from point 1, turning by the golden angle', () => {
      const n = 30;
      const spacing = 10;
      const spiral = computeSurveyPoints('random', 1, 1, n, spacing, LAT, LON);
      expect(labels(spiral)).toEqual(Array.from({ length: n }, (_, k) => String(k + 1)));
      const radius = spiral.map((p) => Math.hypot(offsetM(p).north, offsetM(p).east));
      radius.forEach((r, k) => expect(r).toBeCloseTo(spacing * Math.sqrt(k + 0.5), 6));
      expect(Math.max(...radius)).toBeLessThan(spacing * Math.sqrt(n));
      // Point 2 turns by 2.399963 rad (137.5°) clockwise from north.
      const { north, east } = offsetM(spiral[1]);
      expect(Math.atan2(east, north)).toBeCloseTo(2.399963, 6);
    });
  });

  it('uses the centre latitude for the east offsets', () => {
    const atEquator = computeSurveyPoints('grid', 1, 2, 1, 111111, 0, 10);
    expect(atEquator.map((p) => p.lon)).toEqual([9.5, 10.5]);
    const at60 = computeSurveyPoints('grid', 1, 2, 1, 111111, 60, 10);
    at60.forEach((p, i) => expect(p.lon).toBeCloseTo(10 + (i === 0 ? -1 : 1), 9));
  });

  it.each([
    ['grid', 1e9, 1, 1, MAX_GRID_ROWS],
    ['grid', 2, Infinity, 1, 2 * MAX_PLAN_COUNT],
    ['transect', 1, 1, 1e12, MAX_PLAN_COUNT],
    ['radial', 1, 1, Infinity, MAX_PLAN_COUNT],
    ['random', 1, 1, 5e6, MAX_PLAN_COUNT],
  ])('bounds an absurd %s count (as read from a foreign backup) to the wizard limit', (pattern, rows, cols, count, expected) => {
    const points = computeSurveyPoints(pattern, rows, cols, count, 10, LAT, LON, 0);
    expect(points).toHaveLength(expected);
    expect(points.every((p) => Number.isFinite(p.lat) && Number.isFinite(p.lon))).toBe(true);
  });

  it('keeps a plan at the wizard limit whole and centred', () => {
    const line = computeSurveyPoints('transect', 1, 1, MAX_PLAN_COUNT, 5, LAT, LON, 0);
    expect(line).toHaveLength(999);
    expectOffset(line[499], 0, 0);
  });
});

describe('planPoints', () => {
  it('reads each pattern parameter from the campaign params', () => {
    const params: CampaignParams = {
      pattern: 'transect',
      rows: 3,
      cols: 4,
      pointCount: 3,
      spacing: 15,
      orientation: 90,
      minPerPoint: 8,
      centerLat: LAT,
      centerLon: LON,
    };
    expect(planPoints(params)).toEqual(computeSurveyPoints('transect', 3, 4, 3, 15, LAT, LON, 90));
    expect(labels(planPoints({ ...params, pattern: 'grid' }))).toHaveLength(12);
  });
});
