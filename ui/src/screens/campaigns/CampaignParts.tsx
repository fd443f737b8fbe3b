// Pieces the campaign card and the Campaign screen share.
import { useTranslation } from 'react-i18next';
import { Icon, SegmentedControl, StatBox } from '@/components';
import type { FluxStreamEntry, Stats } from '@/lib/campaign';
import { fluxUnitLabel, type FluxUnit } from '@/lib/flux';
import { useStore } from '@/lib/store';
import type { CampaignStatus } from '@/lib/types';
import { fluxDecimals } from '@/screens/live/screen/liveStats';
import { useTheme } from '@/theme';
import { statusLook } from './campaignView';

export function StatusBadge({ status, suffix }: { status: CampaignStatus; suffix?: string }) {
  const { t } = useTranslation();
  const theme = useTheme();
  const look = statusLook(status, theme);
  return (
    <span data-testid="status-badge" style={{ display: 'inline-flex', alignItems: 'center', gap: 4, fontSize: 12, fontWeight: 600, color: look.color }}>
      <Icon name={look.icon} size={13} color={look.color} />
      <span>
        {t(look.textKey)}
        {suffix ? ` · ${suffix}` : ''}
      </span>
    </span>
  );
}

/** The mappable streams of a campaign by name; the choice is kept for the campaign. */
export function StreamSwitch({ campaignId, streams, value }: { campaignId: string; streams: FluxStreamEntry[]; value: string | null }) {
  const setCampaignParam = useStore((s) => s.setCampaignParam);
  if (streams.length < 2 || value === null) return null;
  return (
    <SegmentedControl
      segments={streams.map((s) => ({ value: s.id, label: s.name }))}
      value={value}
      onChange={(id) => setCampaignParam(campaignId, id)}
    />
  );
}

/** A flux with the decimals its unit calls for (mol needs four, or most fluxes read 0.0). */
export function formatFlux(value: number, unit: FluxUnit): string {
  return value.toFixed(fluxDecimals(unit));
}

/** Min, Mean (in the accent colour, with the unit) and Max. */
export function FluxStatBoxes({ stats, unit }: { stats: Stats; unit: FluxUnit }) {
  const { t } = useTranslation();
  const theme = useTheme();
  const box = { flex: 1, minWidth: 0 };
  return (
    <div style={{ display: 'flex', gap: 8 }}>
      <StatBox topLabel={t('campaigns.stats.min')} value={formatFlux(stats.min, unit)} style={box} unitOnBottom />
      <StatBox
        topLabel={t('campaigns.stats.mean')}
        value={formatFlux(stats.mean, unit)}
        valueColor={theme.accent}
        unit={fluxUnitLabel(unit)}
        style={box}
        unitOnBottom
      />
      <StatBox topLabel={t('campaigns.stats.max')} value={formatFlux(stats.max, unit)} style={box} unitOnBottom />
    </div>
  );
}

/** An icon with a text or two, centred: the empty states. */
export function EmptyState({ icon, title, hint }: { icon: string; title: string; hint?: string }) {
  const theme = useTheme();
  return (
    <div style={{ display: 'flex', flexDirection: 'column', alignItems: 'center', justifyContent: 'center', gap: 6, padding: 16, textAlign: 'center', height: '100%', boxSizing: 'border-box' }}>
      <Icon name={icon} size={28} color={theme.colors.textFaint} />
      <span style={{ fontSize: 14, fontWeight: 600, color: theme.colors.textMuted }}>{title}</span>
      {hint ? <span style={{ fontSize: 12, color: theme.colors.textFaint, maxWidth: 320 }}>{hint}</span> : null}
    </div>
  );
}
