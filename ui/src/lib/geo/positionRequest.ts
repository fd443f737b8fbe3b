// One reading of the computer's own position through the web view's geolocation, for the position buttons (the
// navigation views follow it with `useCurrentPosition`).
import { useCallback, useEffect, useRef, useState } from 'react';

export interface Position {
  lat: number;
  lon: number;
  /** metres, null when the reading has none */
  alt: number | null;
}

/** A reading that has not come by then counts as none. */
export const POSITION_WAIT_MS = 15000;

function geolocation(): Geolocation | null {
  return typeof navigator !== 'undefined' && navigator.geolocation ? navigator.geolocation : null;
}

const toPosition = (p: GeolocationPosition): Position => ({
  lat: p.coords.latitude,
  lon: p.coords.longitude,
  alt: p.coords.altitude ?? null,
});

/**
 * One reading of the position; the web view asks the operator for the permission when it has not been given.
 * Null when it is refused, unavailable or does not come in time.
 */
export function readCurrentPosition(highAccuracy: boolean): Promise<Position | null> {
  const geo = geolocation();
  if (!geo) return Promise.resolve(null);
  return new Promise((resolve) => {
    const timer = setTimeout(() => resolve(null), POSITION_WAIT_MS + 1000);
    const done = (p: Position | null) => {
      clearTimeout(timer);
      resolve(p);
    };
    try {
      geo.getCurrentPosition(
        (p) => done(toPosition(p)),
        () => done(null),
        { enableHighAccuracy: highAccuracy, timeout: POSITION_WAIT_MS, maximumAge: highAccuracy ? 0 : 60000 },
      );
    } catch {
      done(null);
    }
  });
}

/**
 * A position button's press: reads the position once and hands it on; a press while a reading runs is ignored,
 * and a refusal only ends the busy state.
 */
export function usePositionRequest(highAccuracy: boolean, onPosition: (p: Position) => void) {
  const [busy, setBusy] = useState(false);
  const running = useRef(false);
  const mounted = useRef(true);
  const latest = useRef(onPosition);
  latest.current = onPosition;
  useEffect(() => {
    mounted.current = true;
    return () => {
      mounted.current = false;
    };
  }, []);
  const request = useCallback(async () => {
    if (running.current) return;
    running.current = true;
    setBusy(true);
    try {
      const p = await readCurrentPosition(highAccuracy);
      if (p && mounted.current) latest.current(p);
    } finally {
      running.current = false;
      if (mounted.current) setBusy(false);
    }
  }, [highAccuracy]);
  return { busy, request };
}
