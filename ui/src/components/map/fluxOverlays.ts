// The flux map's overlays: the surface's cells and the measurement points, on a live map or on a picture.
import { useMemo } from 'react';
import { interpolateSurface, type FluxMeasurement, type FluxSurface, type SurfaceMethod } from '@/lib/campaign';
import { collection, EMPTY_COLLECTION, pointFeatures, type MapView, type PictureOverlay } from '@/lib/map';

const SURFACE = 'flux-surface';
const POINTS = 'flux-points';
/** Padding of the view fitted to the surface. */
export const FLUX_FIT_PADDING = 18;

/** Cells per side: finer on the Campaign screen's interactive map than on the small cards. */
const GRID_INTERACTIVE = 40;
const GRID_SMALL = 22;

export const NO_SURFACE: FluxSurface = { features: [], bbox: null };

/** The measurement points: a circle in the point's colour (white without one) with a dark outline around it. */
const POINT_RADIUS = 5;
const POINT_OUTLINE_WIDTH = 1.5;
const POINT_OUTLINE_COLOR = 'rgba(0, 0, 0, 0.55)';
const POINT_DEFAULT_COLOR = '#ffffff';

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
      'circle-radius': POINT_RADIUS,
      'circle-color': ['coalesce', ['get', 'color'], POINT_DEFAULT_COLOR],
      'circle-opacity': 1,
      'circle-stroke-width': POINT_OUTLINE_WIDTH,
      'circle-stroke-color': POINT_OUTLINE_COLOR,
    },
  });
}

/** The surface's cells, and the points when they are shown; makes the sources the first time. */
export function setFluxData(view: MapView, surface: FluxSurface, points: readonly FluxMeasurement[], showPoints: boolean): void {
  view.setData(SURFACE, collection(surface.features));
  view.setData(POINTS, showPoints ? pointFeatures(points, (p) => (p.color ? { color: p.color } : {})) : EMPTY_COLLECTION);
}

/**
 * The same overlays drawn onto a picture of the base map: the cells in their colours and opacities, then the
 * points, as the two layers draw them on a live map.
 */
export function drawFluxOverlays(picture: PictureOverlay, surface: FluxSurface, points: readonly FluxMeasurement[], showPoints: boolean): void {
  const { context, project, scale } = picture;
  for (const cell of surface.features) {
    const [southWest, , northEast] = cell.geometry.coordinates[0]!;
    const sw = project({ lon: southWest![0], lat: southWest![1] });
    const ne = project({ lon: northEast![0], lat: northEast![1] });
    // Edges on whole pixels: neighbouring cells meet without a seam of the base between them or an overlap.
    const left = Math.round(sw.x);
    const top = Math.round(ne.y);
    context.globalAlpha = cell.properties.opacity;
    context.fillStyle = cell.properties.color;
    context.fillRect(left, top, Math.round(ne.x) - left, Math.round(sw.y) - top);
  }
  context.globalAlpha = 1;
  if (!showPoints) return;
  context.lineWidth = POINT_OUTLINE_WIDTH * scale;
  context.strokeStyle = POINT_OUTLINE_COLOR;
  for (const p of points) {
    const at = project(p);
    // The outline lies around the circle, not over its edge.
    context.beginPath();
    context.arc(at.x, at.y, (POINT_RADIUS + POINT_OUTLINE_WIDTH / 2) * scale, 0, 2 * Math.PI);
    context.stroke();
    context.beginPath();
    context.arc(at.x, at.y, POINT_RADIUS * scale, 0, 2 * Math.PI);
    context.fillStyle = p.color ?? POINT_DEFAULT_COLOR;
    context.fill();
  }
}
