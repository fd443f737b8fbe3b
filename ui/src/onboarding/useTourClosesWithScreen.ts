import { useEffect } from 'react';
import { useOnboardingStore } from '@/lib/settings';
import { routeToScreenKey } from './tours';

/**
 * A tour belongs to its screen: when the path moves to another screen, a running tour of a different screen
 * ends there, unseen, so its card never stands over the next screen (or that screen's dialogs) and the tour
 * starts again on the next visit of its own screen.
 */
export function useTourClosesWithScreen(pathname: string) {
  useEffect(() => {
    const { activeTour, endTour } = useOnboardingStore.getState();
    if (activeTour !== null && activeTour !== routeToScreenKey(pathname)) endTour();
  }, [pathname]);
}
