import { useTranslation } from 'react-i18next';
import { Button } from '@/components/Button';
import { useTheme } from '@/theme';

export interface CoachmarkCardProps {
  titleKey: string;
  bodyKey: string;
  stepIndex: number;
  total: number;
  isFirst: boolean;
  isLast: boolean;
  onNext: () => void;
  onPrev: () => void;
  onSkip: () => void;
}

/** A tour step's texts, one dot per step and the step's controls. */
export function CoachmarkCard({ titleKey, bodyKey, stepIndex, total, isFirst, isLast, onNext, onPrev, onSkip }: CoachmarkCardProps) {
  const { t } = useTranslation();
  const theme = useTheme();
  return (
    <div
      role="dialog"
      aria-modal="false"
      aria-labelledby="coachmark-title"
      data-testid="coachmark-card"
      style={{
        display: 'flex',
        flexDirection: 'column',
        gap: 10,
        padding: 16,
        background: theme.colors.surface,
        border: `1px solid ${theme.colors.borderStrong}`,
        borderRadius: theme.borderRadius.lg,
        boxShadow: '0 8px 24px rgba(0, 0, 0, 0.18)',
        color: theme.colors.text,
      }}
    >
      <div id="coachmark-title" style={{ fontSize: 15, fontWeight: 700 }}>
        {t(titleKey)}
      </div>
      <div style={{ fontSize: 13, lineHeight: '19px', color: theme.colors.textMuted }}>{t(bodyKey)}</div>
      <div style={{ display: 'flex', alignItems: 'center', gap: 8 }}>
        <div data-testid="coachmark-dots" aria-hidden="true" style={{ display: 'flex', gap: 4, flex: 1 }}>
          {Array.from({ length: total }, (_, i) => (
            <span
              key={i}
              data-current={i === stepIndex || undefined}
              style={{
                width: i === stepIndex ? 16 : 6,
                height: 6,
                borderRadius: 3,
                background: i === stepIndex ? theme.accent : theme.colors.border,
              }}
            />
          ))}
        </div>
        {isFirst ? null : <Button label={t('onboarding.controls.back')} variant="ghost" size="sm" onPress={onPrev} />}
        {isLast ? null : <Button label={t('onboarding.controls.skip')} variant="ghost" size="sm" onPress={onSkip} />}
        <Button label={t(isLast ? 'onboarding.controls.done' : 'onboarding.controls.next')} size="sm" onPress={onNext} />
      </div>
    </div>
  );
}
