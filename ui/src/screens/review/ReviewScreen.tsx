import { useEffect, useMemo, useState } from 'react';
import { useTranslation } from 'react-i18next';
import { useLocation, useNavigate } from 'react-router';
import { Button, Icon, ScreenLayout } from '@/components';
import { EXT_TEMP_DIM_ID, meanSeriesC, resolveChamberTempId } from '@/lib/soilTemp';
import { useStore } from '@/lib/store';
import { useBreakpoint, useTheme } from '@/theme';
import { AcquisitionViz } from '../charts/AcquisitionViz';
import { AcquisitionTable } from './AcquisitionTable';
import { CampaignCard } from './CampaignCard';
import { RecalcCard } from './RecalcCard';
import { assignReviewCampaign, loadReviewRecord, saveReviewChanges } from './reviewActions';
import { SoilTempCard } from './SoilTempCard';

const SIDE_PANEL_WIDTH = 280;
const NARROW_CHART_HEIGHT = 420;

/** One saved acquisition: its chart and table, the flux recalculation, the soil temperature and the campaign. */
export function ReviewScreen({ id }: { id: number }) {
  const { t, i18n } = useTranslation();
  const theme = useTheme();
  const navigate = useNavigate();
  const location = useLocation();
  const breakpoint = useBreakpoint();
  const wide = breakpoint !== 'xs' && breakpoint !== 'sm';

  const record = useStore((s) => s.reviewAcquisition);
  const hasChanges = useStore((s) => s.reviewHasChanges);
  const calcMode = useStore((s) => s.reviewCalcMode);
  const calcInterval = useStore((s) => s.reviewCalcInterval);
  const archive = useStore((s) => s.archiveAcquisitions);
  const campaigns = useStore((s) => s.campaigns);
  const view = {
    mode: useStore((s) => s.reviewChartMode),
    viewMode: useStore((s) => s.reviewChartViewMode),
    tableView: useStore((s) => s.reviewChartTableView),
    dropdownOpen: useStore((s) => s.reviewChartDropdownOpen),
    soloId: useStore((s) => s.reviewChartSoloId),
    multiIds: useStore((s) => s.reviewChartMultiIds),
    integByStream: useStore((s) => s.reviewChartIntegByStream),
  };
  const actions = useStore.getState();
  // A record that does not exist (or cannot be read) says so instead of loading for ever.
  const [missing, setMissing] = useState(false);

  useEffect(() => {
    useStore
      .getState()
      .loadCampaigns()
      .catch((error: unknown) => console.error('loadCampaigns failed:', error));
  }, []);

  useEffect(() => {
    let current = true;
    setMissing(false);
    void loadReviewRecord(id, () => current).then((outcome) => {
      if (outcome === 'missing') setMissing(true);
    });
    return () => {
      current = false;
    };
  }, [id]);

  const shown = useMemo(() => (record ? record.dimensions.filter((d) => !d.hidden) : []), [record]);

  // The record in the slice is always the one of this id (it is emptied before another is read).
  if (!record || record.id !== id) {
    return (
      <ScreenLayout>
        <span style={{ color: theme.colors.textMuted }}>{t(missing ? 'review.notFound' : 'review.loading')}</span>
      </ScreenLayout>
    );
  }

  const save = () => saveReviewChanges(t);
  const index = archive.findIndex((a) => a.id === record.id);
  const pager = index >= 0 && archive.length > 1;
  const goTo = (i: number) => navigate(`/review/${archive[i].id}`, { replace: true });
  const back = () => (location.key !== 'default' ? navigate(-1) : navigate('/archive'));
  const chamberId = resolveChamberTempId(record.dimensions.map((d) => d.id));
  const applied = record.data[EXT_TEMP_DIM_ID]?.[0]?.v ?? null;
  const when = new Date(record.timestamp).toLocaleString(i18n.language, {
    year: 'numeric',
    month: 'short',
    day: 'numeric',
    hour: '2-digit',
    minute: '2-digit',
  });

  const chart = (
    <AcquisitionViz
      sensors={shown}
      series={record.data}
      {...view}
      setMode={actions.setReviewChartMode}
      setViewMode={actions.setReviewChartViewMode}
      setTableView={actions.setReviewChartTableView}
      setDropdownOpen={actions.setReviewChartDropdownOpen}
      setSoloId={actions.setReviewChartSoloId}
      setMultiIds={actions.setReviewChartMultiIds}
      setInteg={actions.setReviewChartIntegForStream}
      tableSlot={
        <AcquisitionTable
          sensors={shown}
          series={record.data}
          regressions={record.regressions}
          rangeStart={record.rangeStart}
          rangeEnd={record.rangeEnd}
          acHeight={record.acHeight}
          acPressures={record.acPressures}
          acTemperatures={record.acTemperatures}
        />
      }
    />
  );
  const cards = (
    <>
      <CampaignCard campaigns={campaigns} campaignId={record.campaignId} onChange={(c) => assignReviewCampaign(c, t)} />
      <RecalcCard
        sensors={shown}
        soloId={view.soloId}
        series={record.data}
        acHeight={record.acHeight}
        acPressures={record.acPressures}
        acTemperatures={record.acTemperatures}
        calcMode={calcMode}
        calcInterval={calcInterval}
        hasChanges={hasChanges}
        onCalcModeChange={actions.setReviewCalcMode}
        onCalcIntervalChange={actions.setReviewCalcInterval}
        onApply={(streamId, r) => actions.applyReviewRecalc(streamId, r.regression, r.rangeStart, r.rangeEnd)}
        onApplyAll={actions.applyAllReviewRecalc}
        onSave={save}
      />
      <SoilTempCard
        key={record.id}
        chamberMeanC={meanSeriesC(chamberId ? record.data[chamberId] : null)}
        appliedValue={applied}
        onApply={(v) => {
          actions.applyReviewSoilTemp(v, { refSuffix: t('soilTemp.refSuffix'), streamName: t('soilTemp.streamName') });
          actions.showSnackbar(t('soilTemp.applied'), 'ok');
        }}
      />
    </>
  );

  return (
    <ScreenLayout>
      <div style={{ display: 'flex', alignItems: 'center', gap: 10 }}>
        <button type="button" aria-label="back" onClick={back} style={{ border: 'none', background: 'transparent', padding: 4, cursor: 'pointer' }}>
          <Icon name="arrow-left" size={20} color={theme.colors.text} />
        </button>
        <div style={{ flex: 1, minWidth: 0 }}>
          <div data-testid="review-title" style={{ fontWeight: 700, fontSize: 16, color: theme.colors.text }}>
            {record.site} · {record.samplingPoint}
          </div>
          <div style={{ fontSize: 12, color: theme.colors.textMuted }}>{when}</div>
        </div>
        {pager ? (
          <div data-testid="pager" style={{ display: 'flex', alignItems: 'center', gap: 6 }}>
            <Button label={t('review.prev')} icon="chevron-left" variant="ghost" size="sm" disabled={index === 0} onPress={() => goTo(index - 1)} />
            <span style={{ fontSize: 12, color: theme.colors.textMuted }}>
              {index + 1} / {archive.length}
            </span>
            <Button label={t('review.next')} icon="chevron-right" variant="ghost" size="sm" disabled={index === archive.length - 1} onPress={() => goTo(index + 1)} />
          </div>
        ) : null}
        {hasChanges ? <Button label={t('review.recalc.save')} size="sm" onPress={save} /> : null}
      </div>
      {wide ? (
        <div style={{ display: 'flex', gap: 12, flex: 1, minHeight: 0 }}>
          <div style={{ display: 'flex', flex: 1, minWidth: 0 }}>{chart}</div>
          <div data-testid="review-side" style={{ display: 'flex', flexDirection: 'column', gap: 12, width: SIDE_PANEL_WIDTH, flexShrink: 0 }}>
            {cards}
          </div>
        </div>
      ) : (
        <>
          <div style={{ display: 'flex', height: NARROW_CHART_HEIGHT, flexShrink: 0 }}>{chart}</div>
          {cards}
        </>
      )}
    </ScreenLayout>
  );
}
