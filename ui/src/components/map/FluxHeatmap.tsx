// A campaign's measured flux: the interpolated surface as coloured cells and the measurement points.
import { useEffect, useMemo, useRef, type CSSProperties } from 'react';
import { interpolateSurface, type FluxMeasurement, type SurfaceMethod } from '@/lib/campaign';
import { collection, DEFAULT_VIEW, EMPTY_COLLECTION, pointFeatures, useMapView, type LatLonBox, type MapStyleKey, type MapView } from '@/lib/map';
import { MapFrame } from './MapFrame';

export interface FluxHeatmapProps {
  points: readonly FluxMeasurement[];
  mapStyle?: MapStyleKey;
  interactive?: boolean;
  showPoints?: boolean;
  method?: SurfaceMethod;
  style?: CSSProperties;
  /** a picture of the drawn map each time it has settled, for a list that cannot keep every map live */
  onSnapshot?: (image: string) => void;
}

const SURFACE = 'flux-surface';
const POINTS = 'flux-points';
/** Cells per side: finer on the Campaign screen's interactive map than on the small cards. */
const GRID_INTERACTIVE = 40;
const GRID_SMALL = 22;
const FIT_PADDING = 18;

const sameBox = (a: LatLonBox, b: LatLonBox) => a.minLat === b.minLat && a.maxLat === b.maxLat && a.minLon === b.minLon && a.maxLon === b.maxLon;

/** A key equal for equal measurements, so that a new list of the same values recomputes nothing. */
const measurementsKey = (points: readonly FluxMeasurement[]) =>
  points.map((p) => `${p.lat},${p.lon},${p.value},${p.color ?? ''}`).join(';');

export function FluxHeatmap({
  points,
  mapStyle = 'terrain',
  interactive = false,
  showPoints = true,
  method = 'idw',
  style,
  onSnapshot,
}: FluxHeatmapProps) {
  const fitted = useRef<{ view: MapView | null; box: LatLonBox | null }>({ view: null, box: null });
  const key = measurementsKey(points);
  // The key stands for the points: equal values keep the first list.
  const stablePoints = useMemo(() => points, [key]);
  const surface = useMemo(
    () => interpolateSurface(stablePoints, method, { grid: interactive ? GRID_INTERACTIVE : GRID_SMALL }),
    [stablePoints, method, interactive],
  );
  // The map is made already fitted to the surface: starting at the default view would fetch and draw that
  // view's tiles, then fly over 300 ms to the surface and fetch its tiles as well.
  const { containerRef, view, startBox, unavailable, baseMissing } = useMapView({
    style: mapStyle,
    interactive,
    center: { lat: DEFAULT_VIEW.lat, lon: DEFAULT_VIEW.lon },
    zoom: DEFAULT_VIEW.zoom,
    bounds: surface.bbox ? { box: surface.bbox, padding: FIT_PADDING } : undefined,
    onIdle: onSnapshot
      ? (v) => {
          const image = v.snapshot();
          if (image) onSnapshot(image);
        }
      : undefined,
  });

  useEffect(() => {
    if (!view) return;
    view.setData(SURFACE, EMPTY_COLLECTION);
    view.setData(POINTS, EMPTY_COLLECTION);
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
  }, [view]);

  useEffect(() => {
    if (!view) return;
    view.setData(SURFACE, collection(surface.features));
    view.setData(POINTS, showPoints ? pointFeatures(stablePoints, (p) => (p.color ? { color: p.color } : {})) : EMPTY_COLLECTION);
    // Fitted again only to another area: the same one again (points shown or hidden, another method) keeps the
    // operator's view.
    const box = surface.bbox;
    const last = fitted.current;
    const lastBox = last.view === view ? last.box : startBox;
    if (box && !(lastBox && sameBox(box, lastBox))) view.fitBounds(box, { padding: FIT_PADDING, duration: 300 });
    fitted.current = { view, box: box ?? lastBox };
  }, [view, startBox, surface, stablePoints, showPoints]);

  return (
    <MapFrame
      containerRef={containerRef}
      unavailable={unavailable} baseMissing={baseMissing}
      style={{ position: 'absolute', inset: 0, pointerEvents: interactive ? undefined : 'none', ...style }}
      testId="flux-heatmap"
    />
  );
}
