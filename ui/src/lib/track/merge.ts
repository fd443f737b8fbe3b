import type { TrackPoint } from '@/lib/types';
import { sortByTime, usablePoints } from './order';

/**
 * One track from several, of their usable points: joined, sorted by time, the first of points with equal times
 * kept.
 */
export function mergeTrackPoints(tracks: readonly (readonly TrackPoint[])[]): TrackPoint[] {
  const joined = sortByTime(tracks.flatMap((track) => usablePoints(track)));
  return joined.filter((p, i) => i === 0 || p.tMs !== joined[i - 1]!.tMs);
}
