import type { Acquisition, Campaign, PlanPoint } from '@/lib/types';
import { isPlanPlaced, planPoints } from './surveyPoints';

export interface NextPlanPoint {
  point: PlanPoint;
  /** 1-based position among all planned points */
  index: number;
  total: number;
  /** planned points not sampled yet */
  remaining: number;
}

/**
 * The first planned point, in generation order, that no acquisition of the campaign has sampled yet (its label
 * equal, case for case, to an acquisition's sampling point). The operator is led through the plan in order, not
 * to the nearest point. Null for a free or unplaced plan, or when every point is sampled.
 */
export function nextPlanPoint(
  campaign: Pick<Campaign, 'params'>,
  acquisitions: readonly Pick<Acquisition, 'samplingPoint'>[],
): NextPlanPoint | null {
  const { params } = campaign;
  if (params.pattern === 'free' || !isPlanPlaced(params)) return null;
  const planned = planPoints(params);
  const sampled = new Set(acquisitions.map((a) => a.samplingPoint));
  // One pass without copying the plan: it is asked for on every save and every render of the campaign views.
  let first = -1;
  let remaining = 0;
  for (let i = 0; i < planned.length; i++) {
    if (sampled.has(planned[i].label)) continue;
    remaining++;
    if (first < 0) first = i;
  }
  if (first < 0) return null;
  const point = planned[first];
  return {
    point,
    index: 1 + planned.findIndex((p) => p.label === point.label),
    total: planned.length,
    remaining,
  };
}
