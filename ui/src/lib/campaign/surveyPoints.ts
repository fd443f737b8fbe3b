import type { CampaignParams, PlanPoint } from '@/lib/types';
import { metersToDegLat, metersToDegLon } from './geodesy';

/**
 * The most rows, columns or points a plan can have: the New campaign wizard's own limit. Plans read from a backup
 * file are outside input; without the bound one absurd count would freeze every screen that regenerates the plan.
 */
export const MAX_PLAN_COUNT = 999;

/** π(3 − √5) to six decimals: successive points of the spiral turn by it and never line up. */
const GOLDEN_ANGLE = 2.399963;

const RADIAL_CENTRE_LABEL = 'C';

/** Places points by north and east offsets in metres from a centre. */
function placer(centerLat: number, centerLon: number) {
  return (northM: number, eastM: number, label: string): PlanPoint => ({
    lat: centerLat + metersToDegLat(northM),
    lon: centerLon + metersToDegLon(eastM, centerLat),
    label,
  });
}

const bounded = (count: number): number => Math.min(count, MAX_PLAN_COUNT);

function grid(rows: number, cols: number, spacing: number, at: ReturnType<typeof placer>): PlanPoint[] {
  const nRows = bounded(rows);
  const nCols = bounded(cols);
  const points: PlanPoint[] = [];
  for (let r = 0; r < nRows; r++) {
    // Rows continue past "Z" with the characters that follow it.
    const rowName = String.fromCharCode(65 + r);
    for (let c = 0; c < nCols; c++) {
      points.push(at(((nRows - 1) / 2 - r) * spacing, (c - (nCols - 1) / 2) * spacing, `${rowName}${c + 1}`));
    }
  }
  return points;
}

function transect(count: number, spacing: number, orientationDeg: number, at: ReturnType<typeof placer>): PlanPoint[] {
  const theta = (orientationDeg * Math.PI) / 180;
  const n = bounded(count);
  const points: PlanPoint[] = [];
  for (let k = 0; k < n; k++) {
    const i = k - (n - 1) / 2;
    points.push(at(i * Math.cos(theta) * spacing, i * Math.sin(theta) * spacing, String(k + 1)));
  }
  return points;
}

function radial(count: number, spacing: number, at: ReturnType<typeof placer>): PlanPoint[] {
  const ring = Math.max(1, bounded(count) - 1);
  const points = [at(0, 0, RADIAL_CENTRE_LABEL)];
  for (let j = 0; j < ring; j++) {
    const a = (2 * Math.PI * j) / ring;
    points.push(at(Math.cos(a) * spacing, Math.sin(a) * spacing, String(j + 1)));
  }
  return points;
}

/** A sunflower spiral: evenly spread over a disc, about one point per spacing², the same on every call. */
function spiral(count: number, spacing: number, at: ReturnType<typeof placer>): PlanPoint[] {
  const n = bounded(count);
  const outerRadius = spacing * Math.sqrt(n);
  const points: PlanPoint[] = [];
  for (let k = 0; k < n; k++) {
    const d = Math.sqrt((k + 0.5) / n) * outerRadius;
    const a = k * GOLDEN_ANGLE;
    points.push(at(Math.cos(a) * d, Math.sin(a) * d, String(k + 1)));
  }
  return points;
}

/**
 * The sampling points of a plan, in generation order. Deterministic: the plan is never stored, every user
 * regenerates it from the same parameters. Each pattern reads only its own parameters; "free" and unknown
 * patterns have no points.
 */
export function computeSurveyPoints(
  pattern: string,
  rows: number,
  cols: number,
  pointCount: number,
  spacing: number,
  centerLat: number,
  centerLon: number,
  orientation = 0,
): PlanPoint[] {
  const at = placer(centerLat, centerLon);
  switch (pattern) {
    case 'grid':
      return grid(rows, cols, spacing, at);
    case 'transect':
      return transect(pointCount, spacing, orientation, at);
    case 'radial':
      return radial(pointCount, spacing, at);
    case 'random':
      return spiral(pointCount, spacing, at);
    default:
      return [];
  }
}

/** The points of a campaign's plan parameters. */
export function planPoints(params: CampaignParams): PlanPoint[] {
  return computeSurveyPoints(
    params.pattern,
    params.rows,
    params.cols,
    params.pointCount,
    params.spacing,
    params.centerLat,
    params.centerLon,
    params.orientation,
  );
}

/** A plan whose centre was never placed (exactly 0, 0) counts as having no points. */
export function isPlanPlaced(params: Pick<CampaignParams, 'centerLat' | 'centerLon'>): boolean {
  return !(params.centerLat === 0 && params.centerLon === 0);
}
