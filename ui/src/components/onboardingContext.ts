import { createContext, useContext } from 'react';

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
