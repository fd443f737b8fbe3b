// The position of a fixed instrument: a click or the position button places the marker.
import { useEffect, useRef, useState } from 'react';
import { DEFAULT_VIEW, useMapView, type LatLon, type MapMarker, type MapView } from '@/lib/map';
import { usePositionRequest } from '@/lib/geo/positionRequest';
import { useTheme, type Theme } from '@/theme';
import { formatPosition, MapBanner, MapIconButton } from './MapControls';
import { MapFrame } from './MapFrame';

export interface LocationPickerProps {
  longitude: number;
  latitude: number;
  onLocationChange: (longitude: number, latitude: number, altitude: number) => void;
  elevationLabel: string;
  locationBtnLabel: string;
}

/** A round marker in the accent colour with a border of the background colour and a shadow. */
export function markerElement(theme: Theme, size: number): HTMLElement {
  const el = document.createElement('div');
  el.dataset.marker = '';
  Object.assign(el.style, {
    width: `${size}px`,
    height: `${size}px`,
    borderRadius: '50%',
    boxSizing: 'border-box',
    background: theme.accent,
    border: `2px solid ${theme.colors.bg}`,
    boxShadow: '0 1px 4px rgba(0, 0, 0, 0.35)',
  });
  return el;
}

export function LocationPicker({ longitude, latitude, onLocationChange, elevationLabel, locationBtnLabel }: LocationPickerProps) {
  const theme = useTheme();
  const set = !(latitude === 0 && longitude === 0);
  // The map and the marker start from the first position given; later changes of the properties only
  // change the banner.
  const [initial] = useState<LatLon | null>(() => (set ? { lat: latitude, lon: longitude } : null));
  const markerAt = useRef<LatLon | null>(initial);
  const marker = useRef<MapMarker | null>(null);
  const viewRef = useRef<MapView | null>(null);

  const placeMarker = (at: LatLon) => {
    markerAt.current = at;
    if (marker.current) marker.current.setPosition(at);
    else if (viewRef.current) marker.current = viewRef.current.addMarker(markerElement(theme, 16), at);
  };

  const { containerRef, view, unavailable, baseMissing } = useMapView({
    style: 'terrain',
    interactive: true,
    center: initial ?? { lat: DEFAULT_VIEW.lat, lon: DEFAULT_VIEW.lon },
    zoom: initial ? 14 : DEFAULT_VIEW.zoom,
    onClick: (at) => {
      placeMarker(at);
      onLocationChange(at.lon, at.lat, 0);
    },
  });
  viewRef.current = view;

  useEffect(() => {
    if (!view) return;
    if (markerAt.current) marker.current = view.addMarker(markerElement(theme, 16), markerAt.current);
    return () => {
      marker.current?.remove();
      marker.current = null;
    };
    // The marker is made with the map; the theme's colours are read then.
  }, [view]);

  const position = usePositionRequest(true, (p) => {
    const at = { lat: p.lat, lon: p.lon };
    placeMarker(at);
    viewRef.current?.flyTo({ center: at, zoom: 14 });
    onLocationChange(p.lon, p.lat, p.alt ?? 0);
  });

  return (
    <MapFrame containerRef={containerRef} unavailable={unavailable} baseMissing={baseMissing} height={220} style={{ borderRadius: 12 }} testId="location-picker">
      <MapIconButton
        label={locationBtnLabel}
        text={locationBtnLabel}
        icon="crosshair"
        busy={position.busy}
        onPress={() => void position.request()}
        style={{ top: 8, right: 8 }}
      />
      <MapBanner testId="location-banner">{set ? formatPosition(latitude, longitude) : `${elevationLabel}: —`}</MapBanner>
    </MapFrame>
  );
}
