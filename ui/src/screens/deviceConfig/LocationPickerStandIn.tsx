// The fixed instrument's position until the map picker exists: the coordinates and "Current location", with
// the map picker's properties, so the screen keeps its place for it.
import { useRef, useState } from 'react';
import { Button } from '@/components';
import { useTheme } from '@/theme';

export interface LocationPickerProps {
  longitude: number;
  latitude: number;
  onLocationChange: (longitude: number, latitude: number, altitude: number) => void;
  elevationLabel: string;
  locationBtnLabel: string;
}

const POSITION_TIMEOUT_MS = 15000;

export function LocationPickerStandIn({ longitude, latitude, onLocationChange, elevationLabel, locationBtnLabel }: LocationPickerProps) {
  const theme = useTheme();
  const [busy, setBusy] = useState(false);
  const running = useRef(false);
  const set = longitude !== 0 || latitude !== 0;

  const locate = () =>
    new Promise<void>((resolve) => {
      const geo = typeof navigator !== 'undefined' ? navigator.geolocation : undefined;
      if (running.current || !geo) return resolve();
      running.current = true;
      setBusy(true);
      const done = () => {
        running.current = false;
        setBusy(false);
        resolve();
      };
      geo.getCurrentPosition(
        (p) => {
          onLocationChange(p.coords.longitude, p.coords.latitude, p.coords.altitude ?? 0);
          done();
        },
        (e) => {
          console.warn('[device-config] current position unavailable:', e.message);
          done();
        },
        { enableHighAccuracy: true, timeout: POSITION_TIMEOUT_MS },
      );
    });

  return (
    <div style={{ display: 'flex', flexDirection: 'column', gap: 8 }}>
      <div data-testid="location-banner" style={{ fontSize: 13, fontFamily: theme.typography.mono, color: theme.colors.textMuted }}>
        {set ? `${latitude.toFixed(6)}°  ${longitude.toFixed(6)}°` : `${elevationLabel}: —`}
      </div>
      <Button label={locationBtnLabel} icon="crosshair" variant="tinted" size="sm" busy={busy} onPress={locate} />
    </div>
  );
}
