// A campaign's measured flux: the interpolated surface as coloured cells and the measurement points.
import { useEffect, useMemo, useRef, useState, type CSSProperties } from 'react';
import { surfaceArea, type FluxMeasurement, type FluxSurface, type SurfaceMethod } from '@/lib/campaign';
import { DEFAULT_VIEW, useMapView, type LatLonBox, type MapStyleKey, type MapView } from '@/lib/map';
import { addFluxLayers, FLUX_FIT_PADDING, fluxSurface, NO_SURFACE, setFluxData, useStableMeasurements } from './fluxOverlays';
import { MapFrame } from './MapFrame';

export interface FluxHeatmapProps {
  points: readonly FluxMeasurement[];
  mapStyle?: MapStyleKey;
  interactive?: boolean;
  showPoints?: boolean;
  method?: SurfaceMethod;
  style?: CSSProperties;
}

const sameBox = (a: LatLonBox, b: LatLonBox) => a.minLat === b.minLat && a.maxLat === b.maxLat && a.minLon === b.minLon && a.maxLon === b.maxLon;

export function FluxHeatmap({
  points,
  mapStyle = 'terrain',
  interactive = false,
  showPoints = true,
  method = 'idw',
  style,
}: FluxHeatmapProps) {
  const fitted = useRef<{ view: MapView | null; box: LatLonBox | null }>({ view: null, box: null });
  const stablePoints = useStableMeasurements(points);
  const area = useMemo(() => surfaceArea(stablePoints), [stablePoints]);
  // The surface is computed once the map is on its way (its style and tiles load meanwhile), not before it.
  const inputs = useMemo(() => ({ stablePoints, method, interactive }), [stablePoints, method, interactive]);
  const [computed, setComputed] = useState<{ of: typeof inputs; surface: FluxSurface } | null>(null);
  useEffect(() => {
    setComputed({ of: inputs, surface: fluxSurface(inputs.stablePoints, inputs.method, inputs.interactive) });
  }, [inputs]);
  const surface = computed?.of === inputs ? computed.surface : null;
  // The map is made already fitted to the surface: starting at the default view would fetch and draw that
  // view's tiles, then fly over 300 ms to the surface and fetch its tiles as well.
  const { containerRef, view, startBox, unavailable, baseMissing } = useMapView({
    style: mapStyle,
    interactive,
    center: { lat: DEFAULT_VIEW.lat, lon: DEFAULT_VIEW.lon },
    zoom: DEFAULT_VIEW.zoom,
    bounds: area ? { box: area, padding: FLUX_FIT_PADDING } : undefined,
  });

  useEffect(() => {
    if (!view) return;
    setFluxData(view, NO_SURFACE, [], false);
    addFluxLayers(view);
  }, [view]);

  useEffect(() => {
    if (!view || !surface) return;
    setFluxData(view, surface, stablePoints, showPoints);
    // Fitted again only to another area: the same one again (points shown or hidden, another method) keeps the
    // operator's view.
    const box = surface.bbox;
    const last = fitted.current;
    const lastBox = last.view === view ? last.box : startBox;
    if (box && !(lastBox && sameBox(box, lastBox))) view.fitBounds(box, { padding: FLUX_FIT_PADDING, duration: 300 });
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
