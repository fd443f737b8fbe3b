// Where an acquisition was recorded, in the save dialog: a small fixed map with a marker.
import { useEffect } from 'react';
import { useMapView } from '@/lib/map';
import { useTheme } from '@/theme';
import { markerElement } from './LocationPicker';
import { formatPosition, MapBanner } from './MapControls';
import { MapFrame } from './MapFrame';

export interface AcquisitionMapProps {
  lat: number;
  lon: number;
  /** metres */
  alt?: number;
}

function PositionMap({ lat, lon }: { lat: number; lon: number }) {
  const theme = useTheme();
  const { containerRef, view, unavailable, baseMissing } = useMapView({ style: 'terrain', interactive: false, center: { lat, lon }, zoom: 14 });
  useEffect(() => {
    if (!view) return;
    const marker = view.addMarker(markerElement(theme, 14), { lat, lon });
    return () => marker.remove();
  }, [view, lat, lon, theme]);
  return <MapFrame containerRef={containerRef} unavailable={unavailable} baseMissing={baseMissing} style={{ position: 'absolute', inset: 0 }} />;
}

/** The text under the map: the two coordinates and, when known and not 0, the altitude. */
export function acquisitionPositionText(lat: number, lon: number, alt?: number): string {
  const coordinates = formatPosition(lat, lon);
  return alt ? `${coordinates}  ${alt.toFixed(1)} m` : coordinates;
}

export function AcquisitionMap({ lat, lon, alt }: AcquisitionMapProps) {
  return (
    <div data-testid="acquisition-map" style={{ position: 'relative', height: 140, borderRadius: 8, overflow: 'hidden' }}>
      {/* A new position makes a new map. */}
      <PositionMap key={`${lat},${lon}`} lat={lat} lon={lon} />
      <MapBanner testId="acquisition-map-banner">{acquisitionPositionText(lat, lon, alt)}</MapBanner>
    </div>
  );
}
