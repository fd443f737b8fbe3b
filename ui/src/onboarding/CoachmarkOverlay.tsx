import { useOnboarding } from '@/components/onboardingContext';
import { LAYERS } from '@/components/layers';
import { useTheme } from '@/theme';
import { CoachmarkCard } from './CoachmarkCard';
import { ringBox } from './geometry';
import { useActiveTour } from './useActiveTour';
import { useMeasuredTarget } from './useMeasuredTarget';

const CARD_BOTTOM = 24;
const CARD_MAX_WIDTH = 440;
const CARD_SIDE = 16;

/**
 * The running tour's ring and card, above the screen and under every dialog (see LAYERS). Nothing else is covered: the layer takes no touches
 * outside the card, so the screen stays usable while a tour runs.
 */
export function CoachmarkOverlay() {
  const tours = useOnboarding();
  const theme = useTheme();
  const tour = useActiveTour();
  const rect = useMeasuredTarget(tour.step?.targetId ?? null, tours);
  if (!tour.step) return null;
  const ring = rect ? ringBox(rect, window.innerHeight) : null;
  return (
    <div data-testid="coachmark-overlay" style={{ position: 'absolute', inset: 0, zIndex: LAYERS.tour, pointerEvents: 'none', overflow: 'hidden' }}>
      {ring ? (
        <div
          data-testid="coachmark-ring"
          aria-hidden="true"
          style={{
            position: 'absolute',
            ...ring,
            boxSizing: 'border-box',
            border: `2px solid ${theme.accent}`,
            borderRadius: 12,
            pointerEvents: 'none',
          }}
        />
      ) : null}
      <div
        style={{
          position: 'absolute',
          left: CARD_SIDE,
          right: CARD_SIDE,
          bottom: CARD_BOTTOM,
          maxWidth: CARD_MAX_WIDTH,
          margin: '0 auto',
          pointerEvents: 'auto',
        }}
      >
        <CoachmarkCard
          titleKey={tour.step.titleKey}
          bodyKey={tour.step.bodyKey}
          stepIndex={tour.stepIndex}
          total={tour.total}
          isFirst={tour.isFirst}
          isLast={tour.isLast}
          onNext={tour.next}
          onPrev={tour.prev}
          onSkip={tour.skip}
        />
      </div>
    </div>
  );
}
