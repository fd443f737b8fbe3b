import { createContext, useCallback, useContext, useMemo, useRef, type ReactNode, type RefObject } from 'react';

export interface TourRect {
  x: number;
  y: number;
  width: number;
  height: number;
}

/** A screen's scroll container as offered to the tours. */
export interface TourScroller {
  element: HTMLElement;
  /** The current vertical scroll offset. */
  offset: () => number;
}

export interface OnboardingContextValue {
  /** Registers a target's element under `id`; null removes the target. */
  register: (id: string, view: HTMLElement | null) => void;
  registerScroller: (scroller: TourScroller | null) => void;
  /** The target's rectangle relative to the tour layer, or null when it is not laid out. */
  measure: (id: string) => TourRect | null;
  scrollIntoView: (id: string) => void;
}

export const OnboardingContext = createContext<OnboardingContextValue | null>(null);

export const ONBOARDING_OUTSIDE_PROVIDER = 'useOnboarding must be used within OnboardingProvider';

export function useOnboarding(): OnboardingContextValue {
  const ctx = useContext(OnboardingContext);
  if (!ctx) throw new Error(ONBOARDING_OUTSIDE_PROVIDER);
  return ctx;
}

/** Space kept between a target scrolled into view and the scroller's top edge. */
const SCROLL_MARGIN = 24;

/**
 * Holds the tour targets and the current scroller. `layer` is the element the tour draws on;
 * without it rectangles are relative to the viewport.
 */
export function OnboardingProvider({ children, layer }: { children?: ReactNode; layer?: RefObject<HTMLElement | null> }) {
  const targets = useRef(new Map<string, HTMLElement>());
  const scroller = useRef<TourScroller | null>(null);

  const register = useCallback((id: string, view: HTMLElement | null) => {
    if (view) targets.current.set(id, view);
    else targets.current.delete(id);
  }, []);

  const registerScroller = useCallback((s: TourScroller | null) => {
    scroller.current = s;
  }, []);

  const measure = useCallback(
    (id: string): TourRect | null => {
      const el = targets.current.get(id);
      if (!el || !el.isConnected) return null;
      const r = el.getBoundingClientRect();
      if (r.width === 0 && r.height === 0) return null;
      const origin = layer?.current?.getBoundingClientRect();
      return { x: r.left - (origin?.left ?? 0), y: r.top - (origin?.top ?? 0), width: r.width, height: r.height };
    },
    [layer],
  );

  const scrollIntoView = useCallback((id: string) => {
    const el = targets.current.get(id);
    if (!el || !el.isConnected) return;
    const s = scroller.current;
    if (s && s.element.contains(el)) {
      const top = el.getBoundingClientRect().top - s.element.getBoundingClientRect().top + s.offset();
      s.element.scrollTo?.({ top: Math.max(0, top - SCROLL_MARGIN) });
    } else {
      el.scrollIntoView?.({ block: 'center' });
    }
  }, []);

  const value = useMemo(() => ({ register, registerScroller, measure, scrollIntoView }), [register, registerScroller, measure, scrollIntoView]);
  return <OnboardingContext.Provider value={value}>{children}</OnboardingContext.Provider>;
}
