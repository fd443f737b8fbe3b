import { useTranslation } from 'react-i18next';
import { useNavigate } from 'react-router';
import { Icon } from '@/components';
import { FluxHeatmapPicture } from '@/components/map';
import type { Campaign } from '@/lib/types';
import { useTheme } from '@/theme';
import { EmptyState, FluxStatBoxes, StatusBadge, StreamSwitch } from './CampaignParts';
import { campaignDates, useCampaignAcquisitions, useCampaignFlux } from './campaignView';

const MAP_HEIGHT = 160;

export function CampaignCard({ campaign }: { campaign: Campaign }) {
  const { t } = useTranslation();
  const theme = useTheme();
  const navigate = useNavigate();
  const acquisitions = useCampaignAcquisitions(campaign.id);
  const flux = useCampaignFlux(campaign.id, acquisitions);
  const open = () => navigate(`/campaign/${encodeURIComponent(campaign.id)}`);

  const info = [t('campaigns.mode'), t('campaigns.points', { count: acquisitions.length }), ...(campaign.operator ? [campaign.operator] : [])].join(' · ');
  return (
    <div
      data-testid="campaign-card"
      style={{ display: 'flex', flexDirection: 'column', background: theme.colors.surface, border: `1px solid ${theme.colors.border}`, borderRadius: 12, overflow: 'hidden' }}
    >
      <div
        role="button"
        tabIndex={0}
        aria-label={campaign.name}
        onClick={open}
        onKeyDown={(e) => {
          if (e.key === 'Enter' || e.key === ' ') open();
        }}
        style={{ cursor: 'pointer', display: 'flex', flexDirection: 'column' }}
      >
        <div style={{ position: 'relative', height: MAP_HEIGHT, background: theme.colors.surfaceAlt }}>
          {flux.measurements.length > 0 ? (
            // Nobody pans or zooms a card's map: a picture of it stands for it (the list's maps share one renderer).
            <div data-testid="card-map" style={{ position: 'absolute', inset: 0 }}>
              <FluxHeatmapPicture points={flux.measurements} style={{ background: 'transparent' }} />
            </div>
          ) : (
            <EmptyState icon="bar-chart-2" title={t('campaigns.noData')} />
          )}
        </div>
        <div style={{ display: 'flex', flexDirection: 'column', gap: 6, padding: '12px 14px 0' }}>
          <div style={{ display: 'flex', alignItems: 'center', gap: 8 }}>
            <span style={{ flex: 1, minWidth: 0, fontSize: 15, fontWeight: 700, overflow: 'hidden', textOverflow: 'ellipsis', whiteSpace: 'nowrap' }}>
              {campaign.name}
            </span>
            <StatusBadge status={campaign.status} />
          </div>
          <div style={{ display: 'flex', alignItems: 'center', gap: 6, color: theme.colors.textMuted }}>
            <Icon name="book-open" size={12} color={theme.colors.textMuted} />
            <span data-testid="card-info" style={{ fontFamily: theme.typography.mono, fontSize: 11 }}>
              {info}
            </span>
          </div>
          <span data-testid="card-dates" style={{ fontSize: 11, color: theme.colors.textFaint }}>
            {campaignDates(campaign.startDate, campaign.endDate)}
          </span>
        </div>
      </div>
      <div style={{ display: 'flex', flexDirection: 'column', gap: 8, padding: '8px 14px 12px' }}>
        {flux.stats && flux.streamId ? <FluxStatBoxes stats={flux.stats} unit={flux.unit} /> : null}
        <StreamSwitch campaignId={campaign.id} streams={flux.streams} value={flux.streamId} />
      </div>
    </div>
  );
}
