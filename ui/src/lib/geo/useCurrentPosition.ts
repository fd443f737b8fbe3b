// The computer's own position, followed while a screen needs it.
import { useEffect, useState } from 'react';
import { requestGeoPermission } from '@/lib/instrument/positions';

export interface LatLon {
  lat: number;
  lon: number;
}

/** The latest position while `enabled`, or null; without the permission it stays null. */
export function useCurrentPosition(enabled = true): LatLon | null {
  const [position, setPosition] = useState<LatLon | null>(null);
  useEffect(() => {
    if (!enabled) return;
    let live = true;
    let watchId: number | null = null;
    const geo = typeof navigator !== 'undefined' ? navigator.geolocation : undefined;
    const take = (p: GeolocationPosition) => {
      if (live) setPosition({ lat: p.coords.latitude, lon: p.coords.longitude });
    };
    void requestGeoPermission().then((granted) => {
      if (!live || !granted || !geo) return;
      try {
        geo.getCurrentPosition(take, () => undefined, { enableHighAccuracy: true });
        watchId = geo.watchPosition(take, () => undefined, { enableHighAccuracy: true, maximumAge: 0 });
      } catch {
        // No position: the screens show no distance.
      }
    });
    return () => {
      live = false;
      if (watchId !== null) geo?.clearWatch(watchId);
    };
  }, [enabled]);
  return position;
}
