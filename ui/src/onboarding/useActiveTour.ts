import { useOnboardingStore } from '@/lib/settings';
import { tourOf, type TourStep } from './tours';

export interface ActiveTour {
  activeTour: string | null;
  step: TourStep | null;
  stepIndex: number;
  total: number;
  isFirst: boolean;
  isLast: boolean;
  next: () => void;
  prev: () => void;
  skip: () => void;
}

/** Finishing and skipping both mark the tour seen, so it does not start by itself again. */
function skip() {
  const { activeTour, markSeen, endTour } = useOnboardingStore.getState();
  const tour = tourOf(activeTour);
  if (activeTour !== null && tour) markSeen(activeTour, tour.version);
  endTour();
}

function next() {
  const { activeTour, stepIndex, nextStep } = useOnboardingStore.getState();
  const total = tourOf(activeTour)?.steps.length ?? 0;
  if (stepIndex >= total - 1) skip();
  else nextStep();
}

function prev() {
  useOnboardingStore.getState().prevStep();
}

/** The running tour and its current step, kept within the tour's steps. */
export function useActiveTour(): ActiveTour {
  const activeTour = useOnboardingStore((s) => s.activeTour);
  const storedIndex = useOnboardingStore((s) => s.stepIndex);
  const tour = tourOf(activeTour);
  const total = tour?.steps.length ?? 0;
  const stepIndex = total === 0 ? 0 : Math.min(Math.max(storedIndex, 0), total - 1);
  return {
    activeTour,
    step: tour && total > 0 ? tour.steps[stepIndex] : null,
    stepIndex,
    total,
    isFirst: stepIndex <= 0,
    isLast: stepIndex >= total - 1,
    next,
    prev,
    skip,
  };
}
