import { useEffect, useRef, useState } from 'react';
import { useStore, type StoreState } from '@/lib/store';
import { createThrottle } from './throttle';

/** How often the live chart and statistics redraw at most (ms). */
export const LIVE_REFRESH_MS = 300;

/**
 * The selector's result, read at once and then again at most once per period while the store changes. A new
 * result replaces the old one only when it is another object.
 */
export function useThrottledStore<T>(selector: (s: StoreState) => T, periodMs: number = LIVE_REFRESH_MS): T {
  const selectorRef = useRef(selector);
  selectorRef.current = selector;
  const [value, setValue] = useState(() => selector(useStore.getState()));

  useEffect(() => {
    const read = () => {
      const next = selectorRef.current(useStore.getState());
      setValue((prev) => (Object.is(prev, next) ? prev : next));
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
