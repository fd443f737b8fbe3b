import { useEffect, useSyncExternalStore } from 'react';
import { useOnboardingStore } from '@/lib/settings';
import { isUnseen, routeToScreenKey, tourOf } from './tours';

/** A screen's unseen tour starts this long after the screen was opened. */
export const AUTO_START_DELAY_MS = 600;

/** Whether the stored tour state has been read back from storage. */
function useOnboardingHydrated(): boolean {
  return useSyncExternalStore(
    (onChange) => useOnboardingStore.persist.onFinishHydration(onChange),
    () => useOnboardingStore.persist.hasHydrated(),
  );
}

/**
 * Starts the tour of the screen at `pathname` 600 ms after it was opened, when the tour is still unseen and
 * no tour runs. A change of path within the 600 ms cancels the start.
 */
export function useTourAutoStart(pathname: string) {
  const hydrated = useOnboardingHydrated();
  useEffect(() => {
    if (!hydrated) return;
    const key = routeToScreenKey(pathname);
    if (key === null || tourOf(key) === null) return;
    const due = () => {
      const { activeTour, seen } = useOnboardingStore.getState();
      return activeTour === null && isUnseen(key, seen);
    };
    if (!due()) return;
    const timer = setTimeout(() => {
      if (due()) useOnboardingStore.getState().startTour(key);
    }, AUTO_START_DELAY_MS);
    return () => clearTimeout(timer);
  }, [pathname, hydrated]);
}
