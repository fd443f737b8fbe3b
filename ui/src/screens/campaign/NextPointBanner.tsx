// The active campaign's next planned point on the Connect and Device screens.
import { useEffect, useMemo, useState } from 'react';
import { useTranslation } from 'react-i18next';
import { useNavigate } from 'react-router';
import { Icon } from '@/components';
import { bearingDeg, compass8, formatDistance, haversineMeters, nextPlanPoint } from '@/lib/campaign';
import { useCurrentPosition } from '@/lib/geo/useCurrentPosition';
import { activeCampaign, useStore } from '@/lib/store';
import { loadCampaignData, useCampaignAcquisitions } from '@/screens/campaigns';
import { useTheme, withAlpha } from '@/theme';

export function NextPointBanner() {
  const { t } = useTranslation();
  const theme = useTheme();
  const navigate = useNavigate();
  const campaigns = useStore((s) => s.campaigns);
  const campaign = useMemo(() => activeCampaign(campaigns), [campaigns]);
  const acquisitions = useCampaignAcquisitions(campaign?.id ?? '');
  const next = useMemo(() => (campaign ? nextPlanPoint(campaign, acquisitions) : null), [campaign, acquisitions]);
  const position = useCurrentPosition(next !== null);
  const [pressed, setPressed] = useState(false);

  useEffect(() => loadCampaignData(), []);

  if (!campaign || !next) return null;
  const { point } = next;
  const where = position
    ? ` · ${formatDistance(haversineMeters(position.lat, position.lon, point.lat, point.lon))} ${compass8(bearingDeg(position.lat, position.lon, point.lat, point.lon))}`
    : '';
  return (
    <button
      type="button"
      data-testid="next-point-banner"
      onClick={() => navigate(`/campaign-navigate/${encodeURIComponent(campaign.id)}`)}
      onPointerDown={() => setPressed(true)}
      onPointerUp={() => setPressed(false)}
      onPointerLeave={() => setPressed(false)}
      style={{
        display: 'flex',
        alignItems: 'center',
        gap: 12,
        padding: 12,
        textAlign: 'left',
        borderRadius: 12,
        border: `1px solid ${theme.colors.border}`,
        background: theme.colors.surface,
        color: theme.colors.text,
        cursor: 'pointer',
        opacity: pressed ? 0.7 : 1,
      }}
    >
      <span style={{ width: 36, height: 36, borderRadius: 8, display: 'grid', placeItems: 'center', background: withAlpha(theme.accent, '18'), flexShrink: 0 }}>
        <Icon name="navigation" size={18} color={theme.accent} />
      </span>
      <span style={{ flex: 1, display: 'flex', flexDirection: 'column', gap: 2, minWidth: 0 }}>
        <span data-testid="next-point-line" style={{ fontSize: 14, fontWeight: 700 }}>
          {t('campaigns.navigate.nextPoint', { label: point.label })}
          {where}
        </span>
        <span style={{ fontSize: 12, color: theme.colors.textMuted, overflow: 'hidden', textOverflow: 'ellipsis', whiteSpace: 'nowrap' }}>
          {campaign.name} · {t('campaigns.navigate.remaining', { count: next.remaining })}
        </span>
      </span>
      <Icon name="chevron-right" size={18} color={theme.colors.textMuted} />
    </button>
  );
}
