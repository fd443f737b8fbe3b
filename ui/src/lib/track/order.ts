import type { TrackPoint } from '@/lib/types';

/** Sorts in place by time, ascending; points with equal times keep their order. */
export function sortByTime(points: TrackPoint[]): TrackPoint[] {
  return points.sort((a, b) => a.tMs - b.tMs);
}

/** Only the points with a finite time: a NaN time has no place in a sorted track and breaks its search. */
export function timedPoints(points: readonly TrackPoint[]): TrackPoint[] {
  return points.filter((p) => Number.isFinite(p.tMs));
}
