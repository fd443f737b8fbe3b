// The Navigate screen's map: the operator's position, the next planned point and the line between them.
import { useEffect, useRef, useState, type CSSProperties } from 'react';
import { useTranslation } from 'react-i18next';
import { EMPTY_COLLECTION, lineBetween, pointFeatures, useMapView, type LatLon, type LatLonBox, type MapStyleKey, type MapView } from '@/lib/map';
import type { PlanPoint } from '@/lib/types';
import { useTheme } from '@/theme';
import { MapFrame } from './MapFrame';
import { MapIconButton, StyleSwitch } from './MapControls';

export interface WayfindingMapProps {
  target: PlanPoint;
  position: LatLon | null;
  style?: CSSProperties;
}

const LINE = 'way-line';
const TARGET = 'way-target';
const POSITION = 'way-position';
/** The least half-height and half-width of the fitted box, in degrees (about 45 m of latitude). */
const MIN_HALF_SPAN = 0.0004;
/** The fitted box is the span of the two places widened by this factor. */
const SPAN_FACTOR = 1.4;

/** The box that shows the target and the position with room around them; ±0.0004° around the target alone. */
export function wayfindingBox(target: LatLon, position: LatLon | null): LatLonBox {
  const other = position ?? target;
  const midLat = (target.lat + other.lat) / 2;
  const midLon = (target.lon + other.lon) / 2;
  const halfLat = Math.max(MIN_HALF_SPAN, (SPAN_FACTOR * Math.abs(target.lat - other.lat)) / 2);
  const halfLon = Math.max(MIN_HALF_SPAN, (SPAN_FACTOR * Math.abs(target.lon - other.lon)) / 2);
  return { minLat: midLat - halfLat, maxLat: midLat + halfLat, minLon: midLon - halfLon, maxLon: midLon + halfLon };
}

export function WayfindingMap({ target, position, style }: WayfindingMapProps) {
  const { t } = useTranslation();
  const theme = useTheme();
  const [mapStyle, setMapStyle] = useState<MapStyleKey>('terrain');
  const { containerRef, view, unavailable, baseMissing } = useMapView({
    style: mapStyle,
    interactive: true,
    center: { lat: target.lat, lon: target.lon },
    zoom: 16,
  });
  const positionRef = useRef(position);
  positionRef.current = position;
  // Set when the view was fitted without a position: the first position to come fits it once more.
  const awaitingPosition = useRef(true);

  const fit = (v: MapView) => {
    v.fitBounds(wayfindingBox(target, positionRef.current), { padding: 40, maxZoom: 18, duration: 350 });
    awaitingPosition.current = positionRef.current === null;
  };

  // Everything the map shows, drawn again whenever any of it changes: the places and the theme's colours alike
  // (the sources are given their data before the layers that draw them are added).
  useEffect(() => {
    if (!view) return;
    view.setData(LINE, position ? lineBetween(position, target) : EMPTY_COLLECTION);
    view.setData(TARGET, pointFeatures([target]));
    view.setData(POSITION, position ? pointFeatures([position]) : EMPTY_COLLECTION);
    view.addLayer({ id: LINE, type: 'line', source: LINE, paint: { 'line-color': theme.accent, 'line-width': 2.5, 'line-dasharray': [2, 2] } });
    view.addLayer({
      id: TARGET,
      type: 'circle',
      source: TARGET,
      paint: { 'circle-radius': 8, 'circle-color': theme.accent, 'circle-stroke-color': '#ffffff', 'circle-stroke-width': 2.5 },
    });
    view.addLayer({
      id: POSITION,
      type: 'circle',
      source: POSITION,
      paint: { 'circle-radius': 6, 'circle-color': theme.colors.info, 'circle-stroke-color': '#ffffff', 'circle-stroke-width': 2.5 },
    });
  }, [view, target.lat, target.lon, target.label, position?.lat, position?.lon, theme.accent, theme.colors.info]);

  // A new target (or a new map) fits the view.
  useEffect(() => {
    if (view) fit(view);
  }, [view, target.lat, target.lon, target.label]);

  // Later positions move the marker and the line only, so the operator can pan freely.
  useEffect(() => {
    if (view && position && awaitingPosition.current) fit(view);
  }, [view, position?.lat, position?.lon]);

  return (
    <MapFrame containerRef={containerRef} unavailable={unavailable} baseMissing={baseMissing} style={{ position: 'absolute', inset: 0, ...style }} testId="wayfinding-map">
      <StyleSwitch value={mapStyle} onChange={setMapStyle} style={{ position: 'absolute', top: 8, right: 8 }} />
      <MapIconButton
        label={t('campaigns.navigate.title')}
        icon="crosshair"
        onPress={() => view && fit(view)}
        style={{ bottom: 12, right: 8 }}
      />
    </MapFrame>
  );
}
