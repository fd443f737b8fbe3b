import type { TrackPoint } from '@/lib/types';
import { isFiniteNumber, isLatitude, isLongitude } from '@/lib/export/backupRecords';

/** Sorts in place by time, ascending; points with equal times keep their order. */
export function sortByTime(points: TrackPoint[]): TrackPoint[] {
  return points.sort((a, b) => a.tMs - b.tMs);
}

/**
 * A real place: a latitude within ±90° and a longitude within ±180°, both finite. A reader can give other
 * values (FIT semicircles span ±180° of latitude, a GPX file may say anything), and a fix taken from one would
 * be stored in a record that no backup could carry.
 */
export const isRealPlace = (lat: unknown, lon: unknown): boolean => isLatitude(lat) && isLongitude(lon);

/**
 * The points a track can use, in their order: those with a finite time (a NaN time has no place in a sorted
 * track and breaks its search) at a real place. An elevation that is not a finite number is none.
 */
export function usablePoints(points: readonly TrackPoint[]): TrackPoint[] {
  const usable: TrackPoint[] = [];
  for (const p of points) {
    if (!Number.isFinite(p.tMs) || !isRealPlace(p.lat, p.lon)) continue;
    usable.push(p.ele === null || isFiniteNumber(p.ele) ? p : { ...p, ele: null });
  }
  return usable;
}
