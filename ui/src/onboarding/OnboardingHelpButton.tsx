import { useTranslation } from 'react-i18next';
import { useLocation } from 'react-router';
import { Icon } from '@/components/Icon';
import { useOnboardingStore } from '@/lib/settings';
import { useTheme } from '@/theme';
import { routeToScreenKey, tourOf } from './tours';

/** Starts the current screen's tour from its first step, seen or not; hidden where the screen has no tour. */
export function OnboardingHelpButton() {
  const { t } = useTranslation();
  const theme = useTheme();
  const key = routeToScreenKey(useLocation().pathname);
  const tour = tourOf(key);
  if (key === null || tour === null || tour.steps.length === 0) return null;
  return (
    <button
      type="button"
      data-testid="tour-help"
      // The string tables carry no text of its own; the tour's first title tells what the button opens.
      aria-label={t(tour.steps[0].titleKey)}
      onClick={() => useOnboardingStore.getState().startTour(key)}
      style={{ display: 'inline-flex', padding: 4, border: 'none', background: 'transparent', cursor: 'pointer', lineHeight: 0 }}
    >
      <Icon name="help-circle" size={18} color={theme.colors.textMuted} />
    </button>
  );
}
