import type { TrackFix, TrackPoint } from '@/lib/types';
import { usablePoints } from './order';

export const DEFAULT_CORRELATION_WINDOW_MS = 30_000;

const NO_FIX: TrackFix = { lat: 0, lon: 0, ele: null, source: 'none', gapMs: Infinity };

// Every fix is made here, whatever the track's source (a file, a handheld, the store): only its usable points
// (a finite time, a real place) are searched. Geotagging a whole archive asks the same track for many moments,
// so they are found once.
const usableTracks = new WeakMap<readonly TrackPoint[], TrackPoint[]>();

function usableTrack(track: readonly TrackPoint[]): TrackPoint[] {
  let usable = usableTracks.get(track);
  if (!usable) {
    usable = usablePoints(track);
    usableTracks.set(track, usable);
  }
  return usable;
}

/** Index of the first point whose time is not below `moment` (the track's length when there is none). */
function firstNotBefore(track: readonly TrackPoint[], moment: number): number {
  let low = 0;
  let high = track.length;
  while (low < high) {
    const mid = (low + high) >>> 1;
    if (track[mid]!.tMs < moment) low = mid + 1;
    else high = mid;
  }
  return low;
}

/**
 * The position of one moment in a track sorted by time, from its usable points: interpolated between the points
 * around it when they are at most two windows apart, else the nearest point's when it lies within the window,
 * else no fix.
 */
export function correlateFix(
  track: readonly TrackPoint[],
  moment: number,
  windowMs: number = DEFAULT_CORRELATION_WINDOW_MS,
): TrackFix {
  const points = usableTrack(track);
  if (points.length === 0 || !Number.isFinite(moment)) return { ...NO_FIX };
  const index = firstNotBefore(points, moment);
  const before = index > 0 ? points[index - 1] : undefined;
  const after = points[index];
  const nearest = before && (!after || moment - before.tMs <= after.tMs - moment) ? before : after!;
  const gapMs = Math.abs(nearest.tMs - moment);

  if (before && after && after.tMs - before.tMs <= 2 * windowMs) {
    const span = after.tMs - before.tMs;
    const f = span === 0 ? 0 : (moment - before.tMs) / span;
    const ele =
      before.ele !== null && after.ele !== null ? before.ele + (after.ele - before.ele) * f : (before.ele ?? after.ele);
    return {
      lat: before.lat + (after.lat - before.lat) * f,
      lon: before.lon + (after.lon - before.lon) * f,
      ele,
      source: 'interp',
      gapMs,
    };
  }
  if (gapMs <= windowMs) return { lat: nearest.lat, lon: nearest.lon, ele: nearest.ele, source: 'nearest', gapMs };
  return { ...NO_FIX };
}
