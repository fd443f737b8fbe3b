// Positions during an acquisition: the GLO receiver's fix while it is fresh, else the computer's own, every
// sampling interval; and the statistics of the recorded track.
import { useStore } from '../store';
import type { PositionFix } from '../store/types';
import type { GeoStat, GeoStats, GpsPoint } from '../types';

/** A GLO fix older than this gives way to the computer's own position. */
export const GLO_FIX_MAX_AGE_MS = 5000;
const PERMISSION_WAIT_MS = 15000;

export interface FixProvider {
  id: string;
  start(onFix: (fix: PositionFix) => void): void;
  stop(): void;
}

function positionService(): Geolocation | null {
  return typeof navigator !== 'undefined' && navigator.geolocation ? navigator.geolocation : null;
}

function createPhoneFixProvider(): FixProvider {
  let sequence = 0;
  let watchId: number | null = null;
  const clear = () => {
    if (watchId !== null) positionService()?.clearWatch(watchId);
    watchId = null;
  };
  return {
    id: 'phone',
    start(onFix) {
      const mine = ++sequence;
      clear();
      const geo = positionService();
      if (!geo) return;
      const id = geo.watchPosition(
        (p) => {
          if (mine !== sequence) return;
          onFix({ lat: p.coords.latitude, lon: p.coords.longitude, alt: p.coords.altitude ?? null, tMs: p.timestamp });
        },
        () => undefined,
        { enableHighAccuracy: true, maximumAge: 0 },
      );
      // Another start or a stop came meanwhile: this watch is not kept.
      if (mine !== sequence) geo.clearWatch(id);
      else watchId = id;
    },
    stop() {
      sequence++;
      clear();
    },
  };
}

/** The computer's position service (the web view's geolocation). */
export const phoneFixProvider: FixProvider = createPhoneFixProvider();

/**
 * Asks for the position permission; true only when granted. A position service that answers without a fix
 * still counts as granted; no answer within a bound counts as refused.
 */
export function requestGeoPermission(): Promise<boolean> {
  const geo = positionService();
  if (!geo) return Promise.resolve(false);
  return new Promise<boolean>((resolve) => {
    const timer = setTimeout(() => resolve(false), PERMISSION_WAIT_MS);
    const done = (granted: boolean) => {
      clearTimeout(timer);
      resolve(granted);
    };
    try {
      geo.getCurrentPosition(
        () => done(true),
        (error) => done(error.code !== error.PERMISSION_DENIED),
        { enableHighAccuracy: false, maximumAge: Infinity, timeout: PERMISSION_WAIT_MS },
      );
    } catch {
      done(false);
    }
  });
}

/**
 * The fix a tick records: the GLO's while connected and at most 5000 ms old, else the computer's latest. `now` is
 * the time of day, as the fix's `tMs` is: a fix that seems to come from the future (the clock was set back since)
 * has no age that can be told, and is not taken for fresh.
 */
export function chooseFix(
  gloConnected: boolean,
  gloFix: PositionFix | null,
  phoneFix: PositionFix | null,
  now: number,
): PositionFix | null {
  const age = gloFix ? now - gloFix.tMs : Number.NaN;
  if (gloConnected && gloFix && age >= 0 && age <= GLO_FIX_MAX_AGE_MS) return gloFix;
  return phoneFix;
}

let timer: ReturnType<typeof setInterval> | null = null;
let ownsProvider = false;
let latestPhoneFix: PositionFix | null = null;

/** Records a position every interval until stopped; one recording at a time. */
export function startGeoAcquisition(intervalMs: number) {
  stopGeoAcquisition();
  ownsProvider = true;
  phoneFixProvider.start((fix) => {
    latestPhoneFix = fix;
  });
  timer = setInterval(() => {
    const s = useStore.getState();
    const fix = chooseFix(s.gloConnected, s.gloLastFix, latestPhoneFix, Date.now());
    if (!fix) return;
    // Seconds since the start: a duration, on the monotonic clock.
    const t = (performance.now() - s.acquisitionStartMonoMs) / 1000;
    s.appendGpsPoint({ t, lat: fix.lat, lon: fix.lon, alt: fix.alt ?? 0 });
  }, intervalMs);
}

export function stopGeoAcquisition() {
  if (timer !== null) clearInterval(timer);
  timer = null;
  if (ownsProvider) phoneFixProvider.stop();
  ownsProvider = false;
  latestPhoneFix = null;
}

function stat(values: readonly number[]): GeoStat {
  const mean = values.reduce((a, b) => a + b, 0) / values.length;
  const variance = values.reduce((a, v) => a + (v - mean) ** 2, 0) / values.length;
  return { mean, min: Math.min(...values), max: Math.max(...values), stdDev: Math.sqrt(variance) };
}

/** Mean, extremes and population standard deviation of each coordinate; null for an empty track. */
export function computeGeoStats(points: readonly GpsPoint[]): GeoStats | null {
  if (points.length === 0) return null;
  return {
    count: points.length,
    lat: stat(points.map((p) => p.lat)),
    lon: stat(points.map((p) => p.lon)),
    alt: stat(points.map((p) => p.alt)),
  };
}
