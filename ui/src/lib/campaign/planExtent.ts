import { METERS_PER_DEGREE, metersToDegLat, metersToDegLon } from './geodesy';

export interface LatLon {
  lat: number;
  lon: number;
}

export interface BoundingBox {
  minLat: number;
  maxLat: number;
  minLon: number;
  maxLon: number;
}

/** The smallest box holding every point; null for no points. */
export function extentOf(points: readonly LatLon[]): BoundingBox | null {
  if (points.length === 0) return null;
  let minLat = Infinity;
  let maxLat = -Infinity;
  let minLon = Infinity;
  let maxLon = -Infinity;
  for (const p of points) {
    if (p.lat < minLat) minLat = p.lat;
    if (p.lat > maxLat) maxLat = p.lat;
    if (p.lon < minLon) minLon = p.lon;
    if (p.lon > maxLon) maxLon = p.lon;
  }
  return { minLat, maxLat, minLon, maxLon };
}

const middleLat = (box: BoundingBox): number => (box.minLat + box.maxLat) / 2;

/**
 * Area of the points' bounding box in hectares (not of their hull: a transect along a meridian has none).
 * Fewer than two points have no area.
 */
export function planAreaHectares(points: readonly LatLon[]): number {
  const box = points.length < 2 ? null : extentOf(points);
  if (!box) return 0;
  const heightM = (box.maxLat - box.minLat) * METERS_PER_DEGREE;
  const widthM = (box.maxLon - box.minLon) * METERS_PER_DEGREE * Math.cos((middleLat(box) * Math.PI) / 180);
  return (widthM * heightM) / 10000;
}

/** The points' bounding box widened by `marginM` metres on every side; null for no points. */
export function computeBoundingBox(points: readonly LatLon[], marginM = 25): BoundingBox | null {
  const box = extentOf(points);
  if (!box) return null;
  const dLat = metersToDegLat(marginM);
  const dLon = metersToDegLon(marginM, middleLat(box));
  return {
    minLat: box.minLat - dLat,
    maxLat: box.maxLat + dLat,
    minLon: box.minLon - dLon,
    maxLon: box.maxLon + dLon,
  };
}
