export { OnboardingProvider } from './OnboardingProvider';
export { CoachmarkOverlay } from './CoachmarkOverlay';
export { CoachmarkCard, type CoachmarkCardProps } from './CoachmarkCard';
export { OnboardingHelpButton } from './OnboardingHelpButton';
export { useActiveTour, type ActiveTour } from './useActiveTour';
export { TOURS, routeToScreenKey, tourOf, isUnseen, type Tour, type TourStep, type ScreenKey, type Placement } from './tours';
export { AUTO_START_DELAY_MS } from './useTourAutoStart';
export { REMEASURE_DELAY_MS, MAX_REMEASURES } from './useMeasuredTarget';
export { scrollDistance, ringBox, SCROLL_MARGIN } from './geometry';
