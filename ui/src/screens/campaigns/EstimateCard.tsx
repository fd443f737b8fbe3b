import { useTranslation } from 'react-i18next';
import { Card, Icon, StatBox } from '@/components';
import { planAreaHectares } from '@/lib/campaign';
import type { PlanPattern, PlanPoint } from '@/lib/types';
import { useTheme } from '@/theme';
import { durationText } from './wizardForm';

export interface EstimateCardProps {
  pattern: PlanPattern;
  points: readonly PlanPoint[];
  minPerPoint: number;
}

/** Points, area, duration and minutes per point of a plan; a plan without points shows dashes. */
export function EstimateCard({ pattern, points, minPerPoint }: EstimateCardProps) {
  const { t } = useTranslation();
  const theme = useTheme();
  const none = points.length === 0;
  const box = { flex: 1, minWidth: 0 };
  return (
    <div data-testid="estimate">
      <Card>
        <span style={{ fontSize: 11, fontWeight: 700, letterSpacing: 0.6, textTransform: 'uppercase', color: theme.colors.textMuted }}>
          {t('campaignNew.estimate.title')}
        </span>
        <div style={{ display: 'flex', gap: 8 }}>
          <StatBox topLabel={t('campaignNew.points')} value={none ? '—' : String(points.length)} style={box} />
          <StatBox topLabel={t('campaignNew.estimate.area')} value={none ? '—' : planAreaHectares(points).toFixed(2)} unit={none ? undefined : 'ha'} style={box} />
        </div>
        <div style={{ display: 'flex', gap: 8 }}>
          <StatBox
            topLabel={t('campaignNew.estimate.duration')}
            value={none ? '—' : durationText(points.length * minPerPoint)}
            valueColor={none ? undefined : theme.accent}
            style={box}
          />
          <StatBox topLabel={t('campaignNew.estimate.perPoint')} value={String(minPerPoint)} unit={t('campaignNew.estimate.min')} style={box} />
        </div>
        <div style={{ display: 'flex', gap: 6, alignItems: 'flex-start', color: theme.colors.textMuted }}>
          <Icon name="info" size={14} color={theme.colors.textMuted} />
          <span style={{ fontSize: 12 }}>{t(`campaignNew.estimate.hints.${pattern}`)}</span>
        </div>
      </Card>
    </div>
  );
}
