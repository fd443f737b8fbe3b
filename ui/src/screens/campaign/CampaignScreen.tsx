// One campaign: its flux on an interactive map with statistics, its states, the plan sent to an eTrex, its
// acquisitions, and its deletion.
import { useCallback, useEffect, useMemo, useState } from 'react';
import { useTranslation } from 'react-i18next';
import { useNavigate } from 'react-router';
import { Button, Icon, SegmentedControl, StatBox } from '@/components';
import { FluxHeatmap, StyleSwitch } from '@/components/map';
import { acquisitionFlux, isPlanTooLarge, MAX_PLAN_POINTS, nextPlanPoint, planPointCount, type SurfaceMethod } from '@/lib/campaign';
import { fluxUnitLabel } from '@/lib/flux';
import { useStore } from '@/lib/store';
import { etrexOperation, whenIdle } from '@/lib/store/deviceOperation';
import type { AcquisitionSummary, Campaign, CampaignStatus } from '@/lib/types';
import { EmptyState, FluxStatBoxes, formatFlux, loadCampaignData, StatusBadge, StreamSwitch, useCampaignAcquisitions, useCampaignFlux } from '@/screens/campaigns';
import { useGoBack } from '@/shell/useGoBack';
import { useTheme, withAlpha } from '@/theme';
import { acquisitionColors, planWaypoints, populationStdDev, statusButtons, uploadMessage, withColors } from './campaignDetail';
import { DeleteDialog } from './DeleteDialog';
import { useCampaignServices } from './services';

const METHODS: SurfaceMethod[] = ['idw', 'kriging', 'contour'];

export function ScreenHeader({ title, subtitle, onBack }: { title: string; subtitle?: React.ReactNode; onBack: () => void }) {
  const { t } = useTranslation();
  const theme = useTheme();
  return (
    <div style={{ display: 'flex', alignItems: 'center', gap: 10 }}>
      <button type="button" aria-label={t('campaignNew.back')} onClick={onBack} style={{ border: 'none', background: 'transparent', padding: 4, cursor: 'pointer', lineHeight: 0 }}>
        <Icon name="arrow-left" size={20} color={theme.colors.text} />
      </button>
      <div style={{ display: 'flex', flexDirection: 'column', minWidth: 0 }}>
        <h2 style={{ margin: 0, fontSize: 18, fontWeight: 700, overflow: 'hidden', textOverflow: 'ellipsis', whiteSpace: 'nowrap' }}>{title}</h2>
        {subtitle}
      </div>
    </div>
  );
}

/** The campaign by id from the store, after asking it to load the campaigns and their acquisitions. */
export function useLoadedCampaign(id: string): Campaign | null {
  useEffect(() => loadCampaignData(), []);
  return useStore((s) => s.campaigns.find((c) => c.id === id) ?? null);
}

function NotFound() {
  const theme = useTheme();
  return <div style={{ flex: 1, display: 'grid', placeItems: 'center', fontSize: 20, color: theme.colors.textMuted }}>—</div>;
}

/** A row's height before it is first drawn: one line of text beside a 16-point icon with its padding. */
const ROW_HEIGHT_PX = 20;

/**
 * Rows out of view are neither laid out nor painted until they scroll near: a campaign of hundreds of
 * acquisitions would otherwise hold up the first frame of the screen, and its map, for the rows below it.
 */
const ROW_OUT_OF_VIEW: React.CSSProperties = { contentVisibility: 'auto', containIntrinsicSize: `auto ${ROW_HEIGHT_PX}px` };

function AcquisitionRows({ acquisitions, colors, streamId, unit }: { acquisitions: readonly AcquisitionSummary[]; colors: Map<string, string>; streamId: string | null; unit: Parameters<typeof formatFlux>[1] }) {
  const { t, i18n } = useTranslation();
  const theme = useTheme();
  const navigate = useNavigate();
  const when = new Intl.DateTimeFormat(i18n.language, { month: 'short', day: 'numeric', hour: '2-digit', minute: '2-digit' });
  return (
    <div style={{ display: 'flex', flexDirection: 'column', gap: 8, padding: 14, borderRadius: 12, background: theme.colors.surface, border: `1px solid ${theme.colors.border}` }}>
      <span style={{ fontSize: 11, fontWeight: 600, letterSpacing: 0.6, textTransform: 'uppercase', color: theme.colors.textMuted }}>{t('campaigns.detail.acquisitions')}</span>
      {acquisitions.map((a, i) => {
        const flux = streamId ? acquisitionFlux(a, streamId, unit) : null;
        const color = a.id != null ? colors.get(String(a.id)) : undefined;
        return (
          <div key={a.id ?? `row-${i}`} data-testid="acquisition-row" style={{ display: 'flex', alignItems: 'center', gap: 10, fontSize: 13, ...ROW_OUT_OF_VIEW }}>
            <span data-testid="acquisition-dot" data-color={color ?? ''} style={{ width: 10, height: 10, borderRadius: 5, background: color ?? theme.colors.textFaint, flexShrink: 0 }} />
            <span style={{ fontWeight: 600, minWidth: 40 }}>{a.samplingPoint || '—'}</span>
            <span style={{ flex: 1, color: theme.colors.textMuted, fontSize: 12 }}>{when.format(a.timestamp)}</span>
            <span data-testid="acquisition-flux" style={{ fontFamily: theme.typography.mono }}>
              {flux === null ? '—' : formatFlux(flux, unit)}
            </span>
            <button
              type="button"
              aria-label={`${t('campaigns.detail.acquisitions')} ${a.samplingPoint}`}
              disabled={a.id == null}
              onClick={() => navigate(`/review/${a.id}`)}
              style={{ border: 'none', background: 'transparent', padding: 2, cursor: a.id == null ? 'default' : 'pointer', lineHeight: 0 }}
            >
              <Icon name="chevron-right" size={16} color={a.id == null ? theme.colors.textFaint : theme.colors.textMuted} />
            </button>
          </div>
        );
      })}
    </div>
  );
}

export function CampaignScreen({ id }: { id: string }) {
  const { t } = useTranslation();
  const theme = useTheme();
  const navigate = useNavigate();
  const goBack = useGoBack('/campaigns');
  const campaign = useLoadedCampaign(id);
  const acquisitions = useCampaignAcquisitions(id);
  const flux = useCampaignFlux(id, acquisitions);
  const mapStyle = useStore((s) => s.campaignMapStyle);
  const showPoints = useStore((s) => s.campaignShowPoints);
  const surface = useStore((s) => s.campaignSurface);
  const gpsSavedDevice = useStore((s) => s.gpsSavedDevice);
  const gpsConnecting = useStore((s) => s.gpsConnecting);
  const { uploadPlanToEtrex } = useCampaignServices();
  const [deleting, setDeleting] = useState(false);

  const colors = useMemo(() => acquisitionColors(acquisitions), [acquisitions]);
  const measurements = useMemo(() => withColors(flux.measurements, colors), [flux.measurements, colors]);
  const values = useMemo(() => measurements.map((m) => m.value), [measurements]);
  const next = useMemo(() => (campaign?.status === 'active' ? nextPlanPoint(campaign, acquisitions) : null), [campaign, acquisitions]);
  const waypoints = useMemo(() => (campaign ? planWaypoints(campaign) : []), [campaign]);
  const closeDelete = useCallback(() => setDeleting(false), []);

  if (!campaign) return <NotFound />;

  const setStatus = (status: CampaignStatus) =>
    useStore
      .getState()
      .setCampaignStatus(campaign.id, status)
      .catch((e: unknown) => console.error('changing the campaign status failed:', e));

  // A press while another handheld operation runs (a download, a geotag) starts nothing, so it says nothing:
  // no "Uploading…", and no failure for an upload that never ran. The upload holds the operation from its
  // first step on, before this press awaits anything.
  const sendPlan = whenIdle(etrexOperation, async () => {
    if (!gpsSavedDevice || waypoints.length === 0) return;
    const { showSnackbar } = useStore.getState();
    showSnackbar(t('campaigns.sendToEtrex.uploading'), 'info');
    const answer = await uploadPlanToEtrex(gpsSavedDevice, waypoints, campaign.id, campaign.name).catch(() => null);
    const message = uploadMessage(answer, waypoints.length);
    showSnackbar(t(message.key, message.values), message.kind);
  });

  const remove = async (alsoAcquisitions: boolean) => {
    const s = useStore.getState();
    const ids = acquisitions.flatMap((a) => (a.id == null ? [] : [a.id]));
    try {
      if (alsoAcquisitions && ids.length > 0) await s.deleteCampaignWithAcquisitions(campaign.id, ids);
      else await s.deleteCampaign(campaign.id);
    } catch (e) {
      // Nothing was changed: the dialog stays for another try or a cancel.
      console.error('deleting the campaign failed:', e);
      return;
    }
    setDeleting(false);
    goBack();
  };

  const tooLarge = isPlanTooLarge(campaign.params);
  const hasMeasurements = measurements.length > 0;
  const unitLabel = fluxUnitLabel(flux.unit);
  return (
    <div style={{ display: 'flex', flexDirection: 'column', height: '100%', background: theme.colors.bg }}>
      <div style={{ padding: theme.density.pad, paddingBottom: 0 }}>
        <ScreenHeader title={campaign.name} onBack={goBack} subtitle={<StatusBadge status={campaign.status} suffix={campaign.site || undefined} />} />
      </div>
      <div data-testid="campaign-body" style={{ flex: 1, overflowY: 'auto', display: 'flex', flexDirection: 'column', gap: theme.density.pad, padding: theme.density.pad }}>
        <StreamSwitch campaignId={campaign.id} streams={flux.streams} value={flux.streamId} />
        <div style={{ position: 'relative', height: 280, flexShrink: 0, borderRadius: 12, overflow: 'hidden', background: theme.colors.surfaceAlt }}>
          {hasMeasurements ? (
            <>
              <FluxHeatmap points={measurements} mapStyle={mapStyle} interactive showPoints={showPoints} method={surface} />
              <StyleSwitch value={mapStyle} onChange={useStore.getState().setCampaignMapStyle} style={{ position: 'absolute', top: 8, right: 8 }} />
            </>
          ) : (
            <EmptyState icon="bar-chart-2" title={t('campaigns.noData')} hint={t('campaigns.noDataHint')} />
          )}
        </div>
        {hasMeasurements ? (
          <div style={{ display: 'flex', alignItems: 'center', gap: 8 }}>
            <div style={{ flex: 1 }}>
              <SegmentedControl<SurfaceMethod>
                segments={METHODS.map((m) => ({ value: m, label: t(`campaigns.layers.${m}`) }))}
                value={surface}
                onChange={(m) => useStore.getState().setCampaignSurface(m)}
              />
            </div>
            <button
              type="button"
              aria-pressed={showPoints}
              onClick={() => useStore.getState().setCampaignShowPoints(!showPoints)}
              style={{
                padding: '7px 12px',
                borderRadius: 16,
                fontSize: 12,
                fontWeight: 600,
                cursor: 'pointer',
                border: `1px solid ${showPoints ? withAlpha(theme.accent, '60') : theme.colors.border}`,
                background: showPoints ? withAlpha(theme.accent, '18') : 'transparent',
                color: showPoints ? theme.accent : theme.colors.textMuted,
              }}
            >
              {t('campaigns.layers.points')}
            </button>
          </div>
        ) : null}
        {hasMeasurements && flux.stats ? (
          <>
            <FluxStatBoxes stats={flux.stats} unit={flux.unit} />
            <div style={{ display: 'flex', gap: 8 }}>
              <StatBox topLabel={t('campaigns.detail.count')} value={String(flux.stats.count)} style={{ flex: 1, minWidth: 0 }} unitOnBottom />
              <StatBox
                topLabel={t('campaigns.detail.stdDev')}
                value={formatFlux(populationStdDev(values, flux.stats), flux.unit)}
                unit={unitLabel}
                style={{ flex: 1, minWidth: 0 }}
                unitOnBottom
              />
            </div>
          </>
        ) : null}
        <div style={{ display: 'flex', gap: 10 }}>
          {statusButtons(campaign.status).map((b) => (
            <Button key={b.labelKey} label={t(b.labelKey)} icon={b.icon} variant={b.variant} onPress={() => setStatus(b.next)} flex={1} />
          ))}
        </div>
        {tooLarge ? (
          <span role="alert" style={{ fontSize: 12, color: theme.colors.err }}>
            {t('campaigns.planTooLarge', { count: planPointCount(campaign.params), total: MAX_PLAN_POINTS })}
          </span>
        ) : null}
        {next ? (
          <Button label={t('campaigns.navigate.cta')} icon="navigation" variant="tinted" onPress={() => navigate(`/campaign-navigate/${encodeURIComponent(campaign.id)}`)} />
        ) : null}
        {gpsSavedDevice && waypoints.length > 0 ? (
          <Button label={t('campaigns.sendToEtrex.cta')} icon="upload" variant="tinted" busy={gpsConnecting} onPress={sendPlan} />
        ) : null}
        <Button label={t('campaigns.detail.delete')} icon="trash-2" variant="destructive" onPress={() => setDeleting(true)} />
        {acquisitions.length > 0 ? <AcquisitionRows acquisitions={acquisitions} colors={colors} streamId={flux.streamId} unit={flux.unit} /> : null}
      </div>
      {deleting ? <DeleteDialog acquisitionCount={acquisitions.length} onCancel={closeDelete} onDelete={remove} /> : null}
    </div>
  );
}
