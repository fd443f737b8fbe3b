import { useEffect, useRef, useState } from 'react';
import { shallow } from 'zustand/vanilla/shallow';
import { useStore, type StoreState } from '@/lib/store';
import { createThrottle } from './throttle';

/** How often the live chart and statistics redraw at most (ms). */
export const LIVE_REFRESH_MS = 300;

/**
 * The selector's result, read at once and then again at most once per period while the store changes. A new
 * result replaces the old one only when `equal` (by default: the same object) says it differs.
 */
export function useThrottledStore<T>(
  selector: (s: StoreState) => T,
  equal: (a: T, b: T) => boolean = Object.is,
  periodMs: number = LIVE_REFRESH_MS,
): T {
  const selectorRef = useRef(selector);
  selectorRef.current = selector;
  const equalRef = useRef(equal);
  equalRef.current = equal;
  const [value, setValue] = useState(() => selector(useStore.getState()));

  useEffect(() => {
    const read = () => {
      const next = selectorRef.current(useStore.getState());
      setValue((prev) => (equalRef.current(prev, next) ? prev : next));
    };
    // The store may have changed between the first render and this effect.
    read();
    const throttle = createThrottle(periodMs, read);
    const unsubscribe = useStore.subscribe(() => throttle.notify());
    return () => {
      unsubscribe();
      throttle.cancel();
    };
  }, [periodMs]);

  return value;
}

export interface LiveStreams {
  sensors: StoreState['sensors'];
  series: StoreState['acquisitionSeries'];
}

const selectLiveStreams = (s: StoreState): LiveStreams => ({ sensors: s.sensors, series: s.acquisitionSeries });

/**
 * The streams and their series at the live refresh rate, read together: a notification changes both, and one
 * read redraws once for it where two reads would redraw twice.
 */
export function useLiveStreams(): LiveStreams {
  return useThrottledStore(selectLiveStreams, shallow);
}
