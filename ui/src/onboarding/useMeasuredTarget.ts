import { useEffect, useState } from 'react';
import type { OnboardingContextValue, TourRect } from '@/components/onboardingContext';
import { withinWindow } from './geometry';

/** Pause before measuring a target again. */
export const REMEASURE_DELAY_MS = 80;
/** Remeasurements after the first measurement, whatever their reason. */
export const MAX_REMEASURES = 10;

/**
 * The rectangle of the step's target, or null while none is known. A new target is scrolled into view and
 * measured; a missing target, or one not yet wholly inside the window (a scroll may still be running), is
 * measured again every 80 ms, at most ten times. A newer target stops the remeasuring of an older one.
 */
export function useMeasuredTarget(targetId: string | null, tours: Pick<OnboardingContextValue, 'measure' | 'scrollIntoView'>): TourRect | null {
  const [measured, setMeasured] = useState<{ id: string; rect: TourRect | null } | null>(null);

  useEffect(() => {
    if (targetId === null) return;
    let timer: ReturnType<typeof setTimeout> | undefined;
    let remeasures = 0;
    const attempt = () => {
      const rect = tours.measure(targetId);
      setMeasured({ id: targetId, rect });
      if (rect !== null && withinWindow(rect, window.innerHeight)) return;
      if (remeasures >= MAX_REMEASURES) return;
      remeasures += 1;
      timer = setTimeout(attempt, REMEASURE_DELAY_MS);
    };
    tours.scrollIntoView(targetId);
    attempt();
    return () => clearTimeout(timer);
  }, [targetId, tours]);

  // Without a step (or on another step) the earlier rectangle is forgotten.
  return measured !== null && measured.id === targetId ? measured.rect : null;
}
