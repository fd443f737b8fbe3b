// The positions recorded during an acquisition when a time sync moves the clock of the day: each point's time is
// what elapsed since the start, and a GLO fix is taken only while its age can be told.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { startGeoAcquisition, stopGeoAcquisition } from '@/lib/instrument/positions';
import { useStore } from '@/lib/store';

const initialState = useStore.getState();
const store = () => useStore.getState();

/** A position service whose one watch is handed the computer's position on demand. */
function installPositionService() {
  let watch: PositionCallback | null = null;
  const service = {
    watchPosition: (success: PositionCallback) => {
      watch = success;
      return 1;
    },
    clearWatch: () => {
      watch = null;
    },
  };
  Object.defineProperty(navigator, 'geolocation', { value: service, configurable: true });
  return (lat: number, lon: number) =>
    watch?.({ coords: { latitude: lat, longitude: lon, altitude: null }, timestamp: Date.now() } as GeolocationPosition);
}

const gloFix = (lat: number) => store().setGloLastFix({ lat, lon: 11, alt: null, tMs: Date.now() });

beforeEach(() => {
  vi.useFakeTimers({ now: 1_700_000_000_000 });
  useStore.setState(initialState, true);
});

afterEach(() => {
  stopGeoAcquisition();
  vi.useRealTimers();
  delete (navigator as { geolocation?: unknown }).geolocation;
});

describe('positions while the clock of the day jumps', () => {
  it.each([
    ['set back an hour', -3_600_000],
    ['set forward an hour', 3_600_000],
  ])('with the clock %s, points keep their elapsed times and a GLO fix of before the jump is not taken for fresh', (_name, jump) => {
    const phoneFix = installPositionService();
    store().resetAcquisition();
    store().setGloConnected(true);
    startGeoAcquisition(1000);
    phoneFix(45, 11);
    gloFix(46);
    vi.advanceTimersByTime(1000);

    vi.setSystemTime(Date.now() + jump);
    // The GLO has given no fix since (it lost its satellites, say).
    vi.advanceTimersByTime(1000);
    // Its next fix, on the clock as it is now, is fresh again.
    gloFix(47);
    vi.advanceTimersByTime(1000);

    expect(store().gpsPoints.map((p) => [p.t, p.lat])).toEqual([
      [1, 46],
      [2, 45],
      [3, 47],
    ]);
  });
});
