import { useCallback, useMemo, useRef, type ReactNode } from 'react';
import { useInRouterContext, useLocation } from 'react-router';
import { OnboardingContext, type OnboardingContextValue, type TourRect, type TourScroller } from '@/components/onboardingContext';
import { CoachmarkOverlay } from './CoachmarkOverlay';
import { scrollDistance } from './geometry';
import { useTourAutoStart } from './useTourAutoStart';
import { useTourClosesWithScreen } from './useTourClosesWithScreen';

function TourFollowsRoute() {
  const { pathname } = useLocation();
  useTourClosesWithScreen(pathname);
  useTourAutoStart(pathname);
  return null;
}

/**
 * The tour layer: holds the marked targets and the focused screen's scroller, measures and scrolls to targets,
 * draws the running tour above its children and, inside a router, starts each screen's tour on its first visit
 * and closes a tour when its screen is left.
 */
export function OnboardingProvider({ children }: { children?: ReactNode }) {
  const layer = useRef<HTMLDivElement>(null);
  const targets = useRef(new Map<string, HTMLElement>());
  const scroller = useRef<TourScroller | null>(null);
  // Screens drawn on their own (without a router) get the tour layer but no automatic start or close.
  const inRouter = useInRouterContext();

  const register = useCallback((id: string, view: HTMLElement | null) => {
    if (view) targets.current.set(id, view);
    else targets.current.delete(id);
  }, []);

  const registerScroller = useCallback((s: TourScroller | null) => {
    scroller.current = s;
  }, []);

  const measure = useCallback((id: string): TourRect | null => {
    const el = targets.current.get(id);
    const own = layer.current;
    if (!el || !own || !el.isConnected) return null;
    const r = el.getBoundingClientRect();
    if (r.width === 0 && r.height === 0) return null;
    const origin = own.getBoundingClientRect();
    return { x: r.left - origin.left, y: r.top - origin.top, width: r.width, height: r.height };
  }, []);

  const scrollIntoView = useCallback((id: string) => {
    const el = targets.current.get(id);
    const s = scroller.current;
    if (!el || !s) return;
    const box = s.element.getBoundingClientRect();
    const target = el.getBoundingClientRect();
    const distance = scrollDistance({ top: box.top, height: box.height }, { top: target.top, height: target.height });
    if (distance !== 0) s.element.scrollTo?.({ top: Math.max(0, s.offset() + distance), behavior: 'smooth' });
  }, []);

  const value = useMemo<OnboardingContextValue>(
    () => ({ register, registerScroller, measure, scrollIntoView }),
    [register, registerScroller, measure, scrollIntoView],
  );
  return (
    <OnboardingContext.Provider value={value}>
      <div ref={layer} data-tour-layer="" style={{ position: 'relative', height: '100%' }}>
        {children}
        <CoachmarkOverlay />
      </div>
      {inRouter ? <TourFollowsRoute /> : null}
    </OnboardingContext.Provider>
  );
}
