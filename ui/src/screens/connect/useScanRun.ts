import { useLayoutEffect, useState } from 'react';

/** One scan as the progress bar draws it: its number and when it began (`performance.now()`, ms). */
export interface ScanRun {
  run: number;
  startedAt: number;
}

/**
 * The scan the progress bar follows: each time `scanning` becomes true a new run begins (the bar restarts from
 * 0 under it). The scan's own time limit is the store's, so a scan outlives no screen.
 */
export function useScanRun(scanning: boolean): ScanRun {
  const [current, setCurrent] = useState<ScanRun>({ run: 0, startedAt: 0 });

  // Before paint, so the bar never shows the previous run's progress for a frame.
  useLayoutEffect(() => {
    if (scanning) setCurrent((c) => ({ run: c.run + 1, startedAt: performance.now() }));
  }, [scanning]);

  return current;
}
