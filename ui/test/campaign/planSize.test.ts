import { describe, expect, it } from 'vitest';
import {
  computeSurveyPoints,
  isPlanPlaced,
  isPlanTooLarge,
  MAX_GRID_ROWS,
  MAX_PLAN_POINTS,
  nextPlanPoint,
  planPointCount,
  planPoints,
} from '@/lib/campaign';
import type { CampaignParams } from '@/lib/types';

const base: CampaignParams = {
  pattern: 'grid', rows: 3, cols: 4, pointCount: 8, spacing: 25, orientation: 0, minPerPoint: 8, centerLat: 45, centerLon: 9,
};

describe('planPointCount', () => {
  it.each<[string, Partial<CampaignParams>, number]>([
    ['a 3 × 4 grid', {}, 12],
    ['a 40 × 25 grid', { rows: 40, cols: 25 }, 1000],
    ['a grid of 999 × 11 (rows stop at 62)', { rows: 999, cols: 11 }, 62 * 11],
    ['a grid of 62 × 999', { rows: 62, cols: 999 }, 62 * 999],
    ['a transect of 8', { pattern: 'transect' }, 8],
    ['a radial of 8', { pattern: 'radial' }, 8],
    ['a radial of 1 (centre and one ring point)', { pattern: 'radial', pointCount: 1 }, 2],
    ['a random of 999', { pattern: 'random', pointCount: 999 }, 999],
    ['free', { pattern: 'free', rows: 999, cols: 999 }, 0],
    ['NaN rows', { rows: Number.NaN }, 0],
    ['negative columns', { cols: -4 }, 0],
    ['1e9 points', { pattern: 'transect', pointCount: 1e9 }, 999],
    ['fractional rows', { rows: 2.5 }, 12],
  ])('%s: counts what the generator lays out', (_name, patch, count) => {
    const params = { ...base, ...patch };
    expect(planPointCount(params)).toBe(count);
    const generated = computeSurveyPoints(params.pattern, params.rows, params.cols, params.pointCount, 5, 45, 9, 0);
    expect(generated).toHaveLength(count);
  });

  it('ends the grid rows at "~", before DEL and the control characters', () => {
    const points = computeSurveyPoints('grid', 999, 1, 1, 5, 45, 9);
    expect(points).toHaveLength(MAX_GRID_ROWS);
    expect(points.at(-1)!.label).toBe('~1');
    expect(points.every((p) => /^[!-~]+$/.test(p.label))).toBe(true);
  });
});

describe('planPoints', () => {
  it('lays out nothing for a plan over the limit, and the limit itself whole', () => {
    const over = { ...base, rows: 62, cols: 999 };
    expect(isPlanTooLarge(over)).toBe(true);
    expect(planPoints(over)).toEqual([]);
    expect(nextPlanPoint({ params: over }, [])).toBeNull();
    const atLimit = { ...base, rows: 50, cols: MAX_PLAN_POINTS / 50 };
    expect(isPlanTooLarge(atLimit)).toBe(false);
    expect(planPoints(atLimit)).toHaveLength(MAX_PLAN_POINTS);
  });

  it('answers one frozen list for equal parameters, and another for NaN than for Infinity', () => {
    const first = planPoints({ ...base });
    expect(planPoints({ ...base })).toBe(first);
    expect(Object.isFrozen(first) && Object.isFrozen(first[0])).toBe(true);
    expect(planPoints({ ...base, rows: Number.NaN })).toHaveLength(0);
    expect(planPoints({ ...base, rows: Infinity })).toHaveLength(MAX_GRID_ROWS * 4);
  });
});

describe('isPlanPlaced', () => {
  it.each<[number, number, boolean]>([
    [45, 9, true],
    [0, 0, false],
    [0, 9, true],
    [Number.NaN, 9, false],
    [45, Infinity, false],
    [91, 9, false],
    [-90, 180, true],
    [45, -180.5, false],
  ])('%s, %s → %s', (lat, lon, placed) => {
    expect(isPlanPlaced({ centerLat: lat, centerLon: lon })).toBe(placed);
    if (!placed) expect(nextPlanPoint({ params: { ...base, centerLat: lat, centerLon: lon } }, [])).toBeNull();
  });
});

describe('campaignMeasurements of damaged positions', () => {
  it.each<[string, unknown, unknown, boolean]>([
    ['a position', 45, 9, true],
    ['none (0, 0)', 0, 0, false],
    ['NULL as read from the database', null, 9, false],
    ['NaN', Number.NaN, 9, false],
    ['1e9', 1e9, 9, false],
    ['a longitude past 180', 45, 181, false],
  ])('%s → mapped %s', async (_name, lat, lon, mapped) => {
    const { campaignMeasurements } = await import('@/lib/campaign');
    const a = {
      id: 1, latitude: lat as number, longitude: lon as number, samplingPoint: 'A1', acHeight: 0.1, acPressures: [1013], acTemperatures: [20],
      regressions: { '53a4': { slope: 1, intercept: 0, r2: 1, numPoints: 2 } },
    };
    expect(campaignMeasurements([a], '53a4', 'mol/m²/d')).toHaveLength(mapped ? 1 : 0);
  });
});
