import type { CampaignParams, PlanPoint } from '@/lib/types';
import { metersToDegLat, metersToDegLon } from './geodesy';

/**
 * The most rows, columns or points a plan can have: the New campaign wizard's own limit. Plans read from a backup
 * file are outside input; without the bound one absurd count would freeze every screen that regenerates the plan.
 */
export const MAX_PLAN_COUNT = 999;

/**
 * The most rows a grid can have: row names run from "A" (65) to "~" (126); the next character code is DEL and
 * then control characters, which cannot name a waypoint or a sampling point.
 */
export const MAX_GRID_ROWS = 62;

/**
 * The most points a plan can have. Rows × columns alone allow 999 × 999; a plan this large still covers a
 * survey of a thousand points and more, and keeps every screen that regenerates the plan responsive.
 */
export const MAX_PLAN_POINTS = 10000;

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

/** How many times a loop over `count` runs, bounded by `cap`: none for a count that is not a number. */
function bounded(count: number, cap = MAX_PLAN_COUNT): number {
  if (Number.isNaN(count) || count <= 0) return 0;
  return Math.min(Math.ceil(count), cap);
}

function grid(rows: number, cols: number, spacing: number, at: ReturnType<typeof placer>): PlanPoint[] {
  const nRows = bounded(rows, MAX_GRID_ROWS);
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
  const ring = radialRing(count);
  const points = [at(0, 0, RADIAL_CENTRE_LABEL)];
  for (let j = 0; j < ring; j++) {
    const a = (2 * Math.PI * j) / ring;
    points.push(at(Math.cos(a) * spacing, Math.sin(a) * spacing, String(j + 1)));
  }
  return points;
}

/** Points on the ring of a radial plan: one less than the count, at least one. */
const radialRing = (count: number): number => Math.max(1, bounded(count) - 1);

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

/**
 * The number of points `computeSurveyPoints` gives for the parameters, counted without generating them, so
 * that a plan too large to lay out can be told apart before it is.
 */
export function planPointCount(params: PlanShape): number {
  switch (params.pattern) {
    case 'grid':
      return bounded(params.rows, MAX_GRID_ROWS) * bounded(params.cols);
    case 'transect':
    case 'random':
      return bounded(params.pointCount);
    case 'radial':
      return 1 + radialRing(params.pointCount);
    default:
      return 0;
  }
}

type PlanShape = Pick<CampaignParams, 'pattern' | 'rows' | 'cols' | 'pointCount'>;

/** The plan has more points than a plan can have: it is laid out nowhere. */
export function isPlanTooLarge(params: PlanShape): boolean {
  return planPointCount(params) > MAX_PLAN_POINTS;
}

const PLAN_CACHE_SIZE = 16;
const planCache = new Map<string, readonly PlanPoint[]>();

/**
 * The points of a campaign's plan parameters; none for a plan over `MAX_PLAN_POINTS`. Every caller asking
 * for equal parameters gets the same frozen list: the Live screen asks on every Save, the campaign screens on
 * every render, and a plan of thousands of points is laid out once.
 */
export function planPoints(params: CampaignParams): readonly PlanPoint[] {
  const { pattern, rows, cols, pointCount, spacing, centerLat, centerLon, orientation } = params;
  // Joined as text, not JSON: JSON writes NaN and Infinity alike, as null.
  const key = [pattern, rows, cols, pointCount, spacing, centerLat, centerLon, orientation].join('|');
  const cached = planCache.get(key);
  if (cached) {
    // Most recently used last, so the oldest entry is the first to go.
    planCache.delete(key);
    planCache.set(key, cached);
    return cached;
  }
  const points = isPlanTooLarge(params)
    ? []
    : computeSurveyPoints(pattern, rows, cols, pointCount, spacing, centerLat, centerLon, orientation);
  const frozen = Object.freeze(points.map((p) => Object.freeze(p)));
  planCache.set(key, frozen);
  if (planCache.size > PLAN_CACHE_SIZE) planCache.delete(planCache.keys().next().value as string);
  return frozen;
}

/**
 * Whether the plan's centre was placed. Exactly 0, 0 means never placed; a centre that is not a position at all
 * (not a finite number, or outside ±90° latitude and ±180° longitude, as a damaged record may hold) counts as
 * unplaced too.
 */
export function isPlanPlaced(params: Pick<CampaignParams, 'centerLat' | 'centerLon'>): boolean {
  const { centerLat: lat, centerLon: lon } = params;
  if (!Number.isFinite(lat) || !Number.isFinite(lon) || Math.abs(lat) > 90 || Math.abs(lon) > 180) return false;
  return !(lat === 0 && lon === 0);
}
