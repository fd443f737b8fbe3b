import { fluxRamp } from './colors';
import { buildKrigingModel, type Estimator, type PlanarValue } from './kriging';
import { extentOf, type BoundingBox } from './planExtent';

export type SurfaceMethod = 'idw' | 'kriging' | 'contour';

export interface SurfaceOptions {
  /** cells per side */
  grid: number;
  /** exponent of the inverse-distance weights */
  power: number;
  /** opacity of a cell right on a measurement */
  baseOpacity: number;
  /** colour bands of the contour method */
  levels: number;
}

export const DEFAULT_SURFACE_OPTIONS: Readonly<SurfaceOptions> = { grid: 24, power: 2, baseOpacity: 0.6, levels: 6 };

/** One coloured cell of the surface, as a GeoJSON polygon feature (positions in longitude, latitude order). */
export interface SurfaceCell {
  type: 'Feature';
  properties: { color: string; opacity: number };
  geometry: { type: 'Polygon'; coordinates: [number, number][][] };
}

export interface FluxSurface {
  features: SurfaceCell[];
  /** the area covered, or null without measurements */
  bbox: BoundingBox | null;
}

/** Where the area's span is 0 (one point, or a line), it is taken as this many degrees. */
const MIN_SPAN_DEG = 0.001;
/** The area extends the points' box by this share of its span on every side. */
const AREA_PADDING = 0.25;
/** Cells fade out completely at this share of the area's diagonal from the nearest measurement. */
const FADE_SHARE = 0.32;
/** The weight of a measurement right at the place estimated. */
const COINCIDENT_WEIGHT = 1e12;
/** Cells fainter than this are left out. */
const MIN_OPACITY = 0.02;

/** Inverse-distance weighting of the points, vmin where no weight counts. */
function inverseDistance(points: readonly PlanarValue[], power: number, vmin: number): Estimator {
  return (x, y) => {
    let weights = 0;
    let weighted = 0;
    for (const p of points) {
      const d = Math.hypot(x - p.x, y - p.y);
      const w = d === 0 ? COINCIDENT_WEIGHT : 1 / d ** power;
      weights += w;
      weighted += w * p.value;
    }
    return weights === 0 ? vmin : weighted / weights;
  };
}

/** The middle of the `levels` equal bands a normalised value falls into (1 belongs to the top band). */
export function contourBand(t: number, levels: number): number {
  return (Math.min(levels - 1, Math.floor(t * levels)) + 0.5) / levels;
}

const clamp01 = (v: number): number => Math.min(1, Math.max(0, v));

/** The area the surface covers: the measurements' box widened by a quarter of its span, or null without any. */
export function surfaceArea(measurements: readonly { lat: number; lon: number }[]): BoundingBox | null {
  const extent = extentOf(measurements);
  if (!extent) return null;
  const dLat = extent.maxLat - extent.minLat || MIN_SPAN_DEG;
  const dLon = extent.maxLon - extent.minLon || MIN_SPAN_DEG;
  return {
    minLat: extent.minLat - AREA_PADDING * dLat,
    maxLat: extent.maxLat + AREA_PADDING * dLat,
    minLon: extent.minLon - AREA_PADDING * dLon,
    maxLon: extent.maxLon + AREA_PADDING * dLon,
  };
}

/**
 * The flux surface over the measurements: a grid of coloured cells over their area widened by a quarter of
 * its span, each cell shaded by the estimate at its centre and fading out with distance from the nearest
 * measurement, so that places far from every point stay uncovered whatever the method.
 */
export function interpolateSurface(
  measurements: readonly { lat: number; lon: number; value: number }[],
  method: SurfaceMethod,
  options: Partial<SurfaceOptions> = {},
): FluxSurface {
  const bbox = surfaceArea(measurements);
  if (!bbox) return { features: [], bbox: null };
  const { grid, power, baseOpacity, levels } = { ...DEFAULT_SURFACE_OPTIONS, ...options };

  let vmin = Infinity;
  let vmax = -Infinity;
  for (const m of measurements) {
    vmin = Math.min(vmin, m.value);
    vmax = Math.max(vmax, m.value);
  }
  const vrange = vmax - vmin || 1;

  // Longitudes shrink by the cosine of the latitude, so that distances are nearly Euclidean over a small area.
  const k = Math.cos((((bbox.minLat + bbox.maxLat) / 2) * Math.PI) / 180) || 1;
  const planar: PlanarValue[] = measurements.map((m) => ({ x: m.lon * k, y: m.lat, value: m.value }));
  const estimate =
    (method === 'kriging' ? buildKrigingModel(planar) : null) ?? inverseDistance(planar, power, vmin);

  const width = bbox.maxLon - bbox.minLon;
  const height = bbox.maxLat - bbox.minLat;
  const fadeSq = (FADE_SHARE * Math.hypot(width * k, height)) ** 2;
  const cellW = width / grid;
  const cellH = height / grid;

  const features: SurfaceCell[] = [];
  for (let col = 0; col < grid; col++) {
    const west = bbox.minLon + col * cellW;
    const east = bbox.minLon + (col + 1) * cellW;
    const x = (west + cellW / 2) * k;
    for (let row = 0; row < grid; row++) {
      const south = bbox.minLat + row * cellH;
      const north = bbox.minLat + (row + 1) * cellH;
      const y = south + cellH / 2;

      let nearestSq = Infinity;
      for (const p of planar) nearestSq = Math.min(nearestSq, (x - p.x) ** 2 + (y - p.y) ** 2);
      const p = Math.max(0, 1 - nearestSq / fadeSq);
      const opacity = baseOpacity * p * p;
      if (!(opacity >= MIN_OPACITY)) continue;

      let t = clamp01((estimate(x, y) - vmin) / vrange);
      if (method === 'contour') t = contourBand(t, levels);
      features.push({
        type: 'Feature',
        properties: { color: fluxRamp(t), opacity: Math.round(opacity * 100) / 100 },
        geometry: {
          type: 'Polygon',
          coordinates: [
            [
              [west, south],
              [east, south],
              [east, north],
              [west, north],
              [west, south],
            ],
          ],
        },
      });
    }
  }
  return { features, bbox };
}
