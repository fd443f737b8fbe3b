import { useLayoutEffect, useRef, useState } from 'react';

/** How long an instrument scan runs before it stops by itself; the progress bar runs for as long. */
export const SCAN_DURATION_MS = 30_000;

/** One scan as the progress bar draws it: its number and when it began (`performance.now()`, ms). */
export interface ScanRun {
  run: number;
  startedAt: number;
}

/**
 * Stops a scan `SCAN_DURATION_MS` after it began. Each time `scanning` becomes true a fresh timer starts and a
 * new run is returned (the progress bar restarts from 0 under it); when it becomes false, or the screen closes,
 * the timer is cleared.
 */
export function useScanTimer(scanning: boolean, stop: () => void): ScanRun {
  const [current, setCurrent] = useState<ScanRun>({ run: 0, startedAt: 0 });
  const stopRef = useRef(stop);
  stopRef.current = stop;

  // Before paint, so the bar never shows the previous run's progress for a frame.
  useLayoutEffect(() => {
    if (!scanning) return;
    setCurrent((c) => ({ run: c.run + 1, startedAt: performance.now() }));
    const timer = setTimeout(() => stopRef.current(), SCAN_DURATION_MS);
    return () => clearTimeout(timer);
  }, [scanning]);

  return current;
}
