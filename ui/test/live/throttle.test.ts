import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { act, cleanup, renderHook } from '@testing-library/react';
import { useStore } from '@/lib/store';
import { createThrottle, LIVE_REFRESH_MS, useThrottledStore } from '@/screens/live';

beforeEach(() => {
  vi.useFakeTimers({ now: 0 });
  useStore.setState(useStore.getInitialState(), true);
});
afterEach(() => {
  cleanup();
  vi.useRealTimers();
});

/** Runs the timeline: `notify` at each listed ms; gives the times at which reads happened. */
function readTimes(changesAt: number[], until: number): number[] {
  const reads = [0];
  const throttle = createThrottle(LIVE_REFRESH_MS, () => reads.push(Date.now()));
  for (const at of changesAt) {
    vi.advanceTimersByTime(at - Date.now());
    throttle.notify();
  }
  vi.advanceTimersByTime(until - Date.now());
  throttle.cancel();
  return reads;
}

describe('throttle', () => {
  it.each([
    ['changes at 0, 100, 200: reads at 0 and 300', [0, 100, 200], 1000, [0, 300]],
    ['a change at 350 after those: read at 600', [0, 100, 200, 350], 1000, [0, 300, 600]],
    ['a change a full period after the last read reads at once', [700], 1000, [0, 700]],
    ['a burst every 10 ms reads once per period', Array.from({ length: 100 }, (_, i) => 5 + i * 10), 1300, [0, 300, 600, 900, 1200]],
  ])('%s', (_name, changes, until, expected) => {
    expect(readTimes(changes, until)).toEqual(expected);
  });

  it('a clock set back an hour still reads the next change within the period', () => {
    const read = vi.fn();
    const throttle = createThrottle(LIVE_REFRESH_MS, read);
    vi.advanceTimersByTime(100);
    vi.setSystemTime(Date.now() - 3_600_000);
    throttle.notify();
    vi.advanceTimersByTime(LIVE_REFRESH_MS);
    expect(read).toHaveBeenCalledTimes(1);
    throttle.cancel();
  });

  it('reads nothing after it is cancelled', () => {
    const read = vi.fn();
    const throttle = createThrottle(300, read);
    throttle.notify();
    throttle.cancel();
    vi.advanceTimersByTime(1000);
    throttle.notify();
    expect(read).not.toHaveBeenCalled();
  });
});

describe('useThrottledStore', () => {
  const append = (t: number) => useStore.getState().appendSensorPoints({ '53aa': 400 + t }, t);

  it('shows the last change once the period is over, and nothing earlier', () => {
    const { result } = renderHook(() => useThrottledStore((s) => s.acquisitionSeries));
    expect(result.current).toEqual({});
    act(() => {
      vi.advanceTimersByTime(10);
      append(1);
    });
    act(() => {
      vi.advanceTimersByTime(100);
      append(2);
      vi.advanceTimersByTime(100);
      append(3);
    });
    // Mounted at 0: the three changes wait for 300.
    expect(result.current).toEqual({});
    act(() => {
      vi.advanceTimersByTime(100);
    });
    expect(result.current['53aa'].map((s) => s.t)).toEqual([1, 2, 3]);
  });

  it('keeps the old result when the store changes something the selector does not read', () => {
    const { result } = renderHook(() => useThrottledStore((s) => s.sensors));
    const first = result.current;
    act(() => {
      useStore.getState().setChamberHc(0.1);
      vi.advanceTimersByTime(1000);
    });
    expect(result.current).toBe(first);
  });

  it('stops listening when unmounted', () => {
    const selector = vi.fn((s: { sensors: unknown }) => s.sensors);
    const { unmount } = renderHook(() => useThrottledStore(selector as never));
    unmount();
    const calls = selector.mock.calls.length;
    act(() => {
      append(1);
      vi.advanceTimersByTime(1000);
    });
    expect(selector.mock.calls.length).toBe(calls);
  });
});
