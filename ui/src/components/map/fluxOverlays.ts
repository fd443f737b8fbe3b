// The flux map's overlays: the surface's cells and the measurement points, on a live map or on a picture.
import { useMemo } from 'react';
import { interpolateSurface, type FluxMeasurement, type FluxSurface, type SurfaceMethod } from '@/lib/campaign';
import { collection, EMPTY_COLLECTION, pointFeatures, type MapView } from '@/lib/map';

const SURFACE = 'flux-surface';
const POINTS = 'flux-points';
/** Padding of the view fitted to the surface. */
export const FLUX_FIT_PADDING = 18;

/** Cells per side: finer on the Campaign screen's interactive map than on the small cards. */
const GRID_INTERACTIVE = 40;
const GRID_SMALL = 22;

export const NO_SURFACE: FluxSurface = { features: [], bbox: null };

/** A key equal for equal measurements, so that a new list of the same values recomputes nothing. */
const measurementsKey = (points: readonly FluxMeasurement[]) =>
  points.map((p) => `${p.lat},${p.lon},${p.value},${p.color ?? ''}`).join(';');

/** The measurements: the first list for as long as the values stay equal. */
export function useStableMeasurements(points: readonly FluxMeasurement[]): readonly FluxMeasurement[] {
  const key = measurementsKey(points);
  // The key stands for the points: equal values keep the first list.
  return useMemo(() => points, [key]);
}

/** The surface of a flux map, finer on an interactive one. */
export function fluxSurface(points: readonly FluxMeasurement[], method: SurfaceMethod, interactive: boolean): FluxSurface {
  return interpolateSurface(points, method, { grid: interactive ? GRID_INTERACTIVE : GRID_SMALL });
}

/** Maps that have the layers: added once, as setting a layer's paint again makes its source be laid out again. */
const withLayers = new WeakSet<MapView>();

/** Adds the layers of the two sources, which `setFluxData` has made, once to each map. */
export function addFluxLayers(view: MapView): void {
  if (withLayers.has(view)) return;
  withLayers.add(view);
  view.addLayer({
    id: SURFACE,
    type: 'fill',
    source: SURFACE,
    // Without antialiasing the cells meet without seams of the base showing between them.
    paint: { 'fill-color': ['get', 'color'], 'fill-opacity': ['get', 'opacity'], 'fill-antialias': false },
  });
  view.addLayer({
    id: POINTS,
    type: 'circle',
    source: POINTS,
    paint: {
      'circle-radius': 5,
      'circle-color': ['coalesce', ['get', 'color'], '#ffffff'],
      'circle-opacity': 1,
      'circle-stroke-width': 1.5,
      'circle-stroke-color': 'rgba(0, 0, 0, 0.55)',
    },
  });
}

/** The surface's cells, and the points when they are shown; makes the sources the first time. */
export function setFluxData(view: MapView, surface: FluxSurface, points: readonly FluxMeasurement[], showPoints: boolean): void {
  view.setData(SURFACE, collection(surface.features));
  view.setData(POINTS, showPoints ? pointFeatures(points, (p) => (p.color ? { color: p.color } : {})) : EMPTY_COLLECTION);
}
