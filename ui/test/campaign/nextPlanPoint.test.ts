import { describe, expect, it } from 'vitest';
import { computeSurveyPoints, nextPlanPoint } from '@/lib/campaign';
import { acquisition, campaign } from './fixtures';

const sampled = (...labels: string[]) => labels.map((samplingPoint) => acquisition({ samplingPoint }));

describe('nextPlanPoint', () => {
  const grid = campaign(); // 2 × 2 around 45, 7: A1 A2 / B1 B2

  it.each([
    ['nothing sampled', [], 'A1', 1, 4],
    ['A2 and B1 sampled', ['A2', 'B1'], 'A1', 1, 2],
    ['A2, B1 and A1 sampled', ['A2', 'B1', 'A1'], 'B2', 4, 1],
    ['A1 sampled', ['A1'], 'A2', 2, 3],
    ['B1 sampled twice', ['B1', 'B1'], 'A1', 1, 3],
    ['lower-case "a1" (does not count)', ['a1'], 'A1', 1, 4],
    ['a label of no planned point', ['Z9', ''], 'A1', 1, 4],
  ])('with %s is the first unsampled point in plan order', (_name, labels, label, index, remaining) => {
    const next = nextPlanPoint(grid, sampled(...labels))!;
    expect(next.point.label).toBe(label);
    expect(next.index).toBe(index);
    expect(next.total).toBe(4);
    expect(next.remaining).toBe(remaining);
  });

  it('gives the planned point with its position', () => {
    const planned = computeSurveyPoints('grid', 2, 2, 8, 10, 45, 7, 0);
    expect(nextPlanPoint(grid, sampled('A1', 'A2'))!.point).toEqual(planned[2]);
  });

  it('is nothing when every point is sampled', () => {
    expect(nextPlanPoint(grid, sampled('B2', 'A1', 'B1', 'A2'))).toBeNull();
  });

  it('leads a radial plan from "C" outwards', () => {
    const star = campaign({ pattern: 'radial', pointCount: 5 });
    expect(nextPlanPoint(star, [])!.point.label).toBe('C');
    const next = nextPlanPoint(star, sampled('C', '2'))!;
    expect([next.point.label, next.index, next.total, next.remaining]).toEqual(['1', 2, 5, 3]);
  });

  it.each([
    ['a grid', { pattern: 'grid' as const, centerLat: 0, centerLon: 0 }],
    ['a transect', { pattern: 'transect' as const, centerLat: 0, centerLon: 0 }],
    ['a radial plan', { pattern: 'radial' as const, centerLat: 0, centerLon: 0 }],
    ['a random plan', { pattern: 'random' as const, centerLat: 0, centerLon: 0 }],
  ])('is nothing for %s whose centre was never placed', (_name, over) => {
    expect(nextPlanPoint(campaign(over), [])).toBeNull();
  });

  it('is nothing for a free plan, placed or not', () => {
    expect(nextPlanPoint(campaign({ pattern: 'free' }), [])).toBeNull();
  });

  it('counts a centre on the equator or the prime meridian (one coordinate 0) as placed', () => {
    expect(nextPlanPoint(campaign({ centerLat: 0, centerLon: 12 }), [])!.point.label).toBe('A1');
    expect(nextPlanPoint(campaign({ centerLat: 51.5, centerLon: 0 }), [])!.point.label).toBe('A1');
  });
});
