import { bench, describe } from 'vitest';
import { nextPlanPoint } from '@/lib/campaign';
import type { CampaignParams } from '@/lib/types';

// A 50 × 200 grid: the largest plan a campaign can have, 10 000 points, with its first 100 points sampled.
const params: CampaignParams = { pattern: 'grid', rows: 50, cols: 200, pointCount: 8, spacing: 5, orientation: 0, minPerPoint: 8, centerLat: 45, centerLon: 9 };
const sampled = Array.from({ length: 100 }, (_, i) => ({ samplingPoint: `A${i + 1}` }));

let fresh = 0;
describe('next planned point of a 10 000-point plan', () => {
  bench('first call (the plan laid out)', () => {
    // A new centre each time: nothing laid out before.
    fresh += 1;
    nextPlanPoint({ params: { ...params, centerLat: 45 + fresh * 1e-7 } }, sampled);
  });
  bench('later calls (the plan remembered)', () => {
    nextPlanPoint({ params: { ...params } }, sampled);
  });
});
