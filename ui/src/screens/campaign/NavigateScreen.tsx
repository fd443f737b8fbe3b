// Leads the operator to the campaign's next planned point: the map, the distance and the direction.
import { useMemo } from 'react';
import { useTranslation } from 'react-i18next';
import { Card, Icon } from '@/components';
import { Spinner } from '@/components/Spinner';
import { WayfindingMap } from '@/components/map';
import { bearingDeg, compass8, formatDistance, haversineMeters, nextPlanPoint } from '@/lib/campaign';
import { useCurrentPosition } from '@/lib/geo/useCurrentPosition';
import { useCampaignAcquisitions } from '@/screens/campaigns';
import { useGoBack } from '@/shell/useGoBack';
import { useTheme } from '@/theme';
import { ScreenHeader, useLoadedCampaign } from './CampaignScreen';

function AllSampled() {
  const { t } = useTranslation();
  const theme = useTheme();
  return (
    <Card style={{ alignItems: 'center', textAlign: 'center', margin: theme.density.pad }}>
      <Icon name="check-circle" size={32} color={theme.colors.ok} />
      <span style={{ fontSize: 15, fontWeight: 700 }}>{t('campaigns.navigate.allSampled')}</span>
      <span style={{ fontSize: 12, color: theme.colors.textMuted }}>{t('campaigns.navigate.allSampledHint')}</span>
    </Card>
  );
}

export function NavigateScreen({ id }: { id: string }) {
  const { t } = useTranslation();
  const theme = useTheme();
  const goBack = useGoBack(`/campaign/${encodeURIComponent(id)}`);
  const campaign = useLoadedCampaign(id);
  const acquisitions = useCampaignAcquisitions(id);
  // Whatever the campaign's status: the screen follows the campaign it was opened for.
  const next = useMemo(() => (campaign ? nextPlanPoint(campaign, acquisitions) : null), [campaign, acquisitions]);
  const position = useCurrentPosition(next !== null);

  const point = next?.point;
  const guidance =
    point && position
      ? {
          distance: formatDistance(haversineMeters(position.lat, position.lon, point.lat, point.lon)),
          bearing: bearingDeg(position.lat, position.lon, point.lat, point.lon),
        }
      : null;

  return (
    <div style={{ display: 'flex', flexDirection: 'column', height: '100%', background: theme.colors.bg }}>
      <div style={{ padding: theme.density.pad }}>
        <ScreenHeader
          title={t('campaigns.navigate.title')}
          onBack={goBack}
          subtitle={campaign ? <span style={{ fontSize: 12, color: theme.colors.textMuted }}>{campaign.name}</span> : undefined}
        />
      </div>
      {next && point ? (
        <>
          <div style={{ position: 'relative', flex: 1, minHeight: 200 }}>
            <WayfindingMap target={point} position={position} />
          </div>
          <div data-testid="navigate-panel" style={{ display: 'flex', flexDirection: 'column', gap: 8, padding: theme.density.pad, background: theme.colors.surface, borderTop: `1px solid ${theme.colors.border}` }}>
            <div style={{ display: 'flex', alignItems: 'center', gap: 12 }}>
              <span data-testid="navigate-label" style={{ fontSize: 32, fontWeight: 700, color: theme.accent, fontFamily: theme.typography.mono }}>
                {point.label}
              </span>
              <div style={{ flex: 1, display: 'flex', flexDirection: 'column', fontSize: 12, color: theme.colors.textMuted }}>
                <span>{t('campaigns.navigate.progress', { index: next.index, total: next.total })}</span>
                <span>{t('campaigns.navigate.remaining', { count: next.remaining })}</span>
              </div>
              {guidance ? (
                <div data-testid="navigate-guidance" style={{ display: 'flex', flexDirection: 'column', alignItems: 'flex-end' }}>
                  <span style={{ fontSize: 20, fontWeight: 700, fontFamily: theme.typography.mono }}>{guidance.distance}</span>
                  <span style={{ fontSize: 12, color: theme.colors.textMuted }}>
                    {compass8(guidance.bearing)} · {Math.round(guidance.bearing) % 360}°
                  </span>
                </div>
              ) : (
                <Spinner size={20} color={theme.accent} />
              )}
            </div>
            <div style={{ display: 'flex', alignItems: 'center', gap: 6, fontSize: 12, fontFamily: theme.typography.mono, color: theme.colors.textMuted }}>
              <Icon name="map-pin" size={13} color={theme.colors.textMuted} />
              <span>
                {point.lat.toFixed(5)}, {point.lon.toFixed(5)}
              </span>
            </div>
            <span data-testid="navigate-hint" style={{ fontSize: 12, color: theme.colors.textMuted }}>
              {position ? t('campaigns.navigate.startHint', { label: point.label }) : t('campaigns.navigate.permissionDenied')}
            </span>
          </div>
        </>
      ) : (
        <AllSampled />
      )}
    </div>
  );
}
