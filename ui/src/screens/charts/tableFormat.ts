// Number display shared by the live table and the review's statistics table.
import { getMolarMass, type StreamId } from '@/lib/flux';
import type { ThemeColors } from '@/theme';
import { statsOf } from '@/lib/campaign';

export const MISSING = '—';

/** Decimals of a stream's readings: 1 for ppb, 3 for a reading below 10 in magnitude, else 2. */
export function valueDecimals(unit: string, current: number | null | undefined): number {
  if (unit === 'ppb') return 1;
  return current != null && Math.abs(current) < 10 ? 3 : 2;
}

/** A reading in the row's decimals; any number of magnitude 100 or more gets 1 decimal. */
export function formatReading(v: number | null | undefined, decimals: number): string {
  if (v == null || !Number.isFinite(v)) return MISSING;
  return v.toFixed(Math.abs(v) >= 100 ? 1 : decimals);
}

export function formatFixed(v: number | null | undefined, decimals: number): string {
  return v == null || !Number.isFinite(v) ? MISSING : v.toFixed(decimals);
}

/** Flux: 1 decimal in g·m⁻²·d⁻¹, 4 in mol·m⁻²·d⁻¹. */
export function formatFlux(v: number | null | undefined, displayUnit: string): string {
  return formatFixed(v, displayUnit === 'g/m²/d' ? 1 : 4);
}

/** R² colour: ok above 0.98, warn above 0.9, muted otherwise. */
export function r2Color(r2: number | null | undefined, colors: Pick<ThemeColors, 'ok' | 'warn' | 'textMuted'>): string {
  if (r2 != null && r2 > 0.98) return colors.ok;
  if (r2 != null && r2 > 0.9) return colors.warn;
  return colors.textMuted;
}

export type Trend = 'up' | 'down' | null;

/** A rise or fall worth an arrow: more than 0.05 % of the reading, and more than 0.0005. */
export function trendOf(current: number | null | undefined, change: number | null | undefined): Trend {
  if (current == null || change == null || !Number.isFinite(change)) return null;
  if (Math.abs(change) <= Math.max(0.0005 * Math.abs(current), 0.0005)) return null;
  return change > 0 ? 'up' : 'down';
}

export const TREND_GLYPH: Record<'up' | 'down', string> = { up: '\u25B2', down: '\u25BC' };

function streamClass(s: { id: StreamId; kind: string }): number {
  if (getMolarMass(s.id) !== null) return 0;
  if (s.kind === 'flux') return 1;
  if (s.kind === 'rec') return 2;
  return 3;
}

/** Table order: gases, other flux streams, "rec" streams, the rest; stable within a class. */
export function sortByClass<T extends { id: StreamId; kind: string }>(streams: readonly T[]): T[] {
  return [...streams].sort((a, b) => streamClass(a) - streamClass(b));
}

export interface SeriesStats {
  min: number;
  max: number;
  mean: number;
  /** Divisor n; 0 for one sample. */
  stdDev: number;
}

export function seriesStats(values: readonly number[]): SeriesStats | null {
  const basic = statsOf(values);
  if (!basic) return null;
  const { min, max, mean } = basic;
  let sq = 0;
  for (const v of values) sq += (v - mean) * (v - mean);
  return { min, max, mean, stdDev: Math.sqrt(sq / values.length) };
}
