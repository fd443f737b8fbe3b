import { act, renderHook, waitFor } from '@testing-library/react';
import { afterEach, describe, expect, test, vi } from 'vitest';
import { useCurrentPosition } from '@/lib/geo/useCurrentPosition';

/** A position service that grants or refuses, and lets the test move the computer. */
function positionService(granted: boolean) {
  const watchers = new Map<number, PositionCallback>();
  let next = 1;
  const position = (lat: number, lon: number) => ({ coords: { latitude: lat, longitude: lon, altitude: null }, timestamp: Date.now() }) as GeolocationPosition;
  const denied = { code: 1, PERMISSION_DENIED: 1 } as GeolocationPositionError;
  const geo = {
    getCurrentPosition: vi.fn((ok: PositionCallback, fail?: PositionErrorCallback | null) => (granted ? ok(position(45, 7)) : fail?.(denied))),
    watchPosition: vi.fn((ok: PositionCallback) => {
      watchers.set(next, ok);
      return next++;
    }),
    clearWatch: vi.fn((id: number) => void watchers.delete(id)),
  };
  vi.stubGlobal('navigator', { ...navigator, geolocation: geo });
  return { geo, move: (lat: number, lon: number) => watchers.forEach((w) => w(position(lat, lon))), watching: () => watchers.size };
}

afterEach(() => vi.unstubAllGlobals());

describe('useCurrentPosition', () => {
  test('follows the position with high accuracy and no cached fixes; stops when disabled', async () => {
    const service = positionService(true);
    const { result, rerender } = renderHook(({ on }) => useCurrentPosition(on), { initialProps: { on: true } });
    await waitFor(() => expect(result.current).toEqual({ lat: 45, lon: 7 }));
    expect(service.geo.watchPosition).toHaveBeenCalledWith(expect.any(Function), expect.any(Function), { enableHighAccuracy: true, maximumAge: 0 });
    act(() => service.move(45.5, 7.5));
    expect(result.current).toEqual({ lat: 45.5, lon: 7.5 });
    rerender({ on: false });
    expect(service.watching()).toBe(0);
  });

  test('without the permission it stays null and watches nothing', async () => {
    const service = positionService(false);
    const { result } = renderHook(() => useCurrentPosition(true));
    await waitFor(() => expect(service.geo.getCurrentPosition).toHaveBeenCalled());
    await act(async () => undefined);
    expect(result.current).toBeNull();
    expect(service.geo.watchPosition).not.toHaveBeenCalled();
  });
});
