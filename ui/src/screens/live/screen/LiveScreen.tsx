import { useMemo, useState, type ReactNode } from 'react';
import { useTranslation } from 'react-i18next';
import { Card, CoachmarkTarget, Icon, ScreenLayout, StatBox } from '@/components';
import { fluxUnitLabel, sensorColor } from '@/lib/flux';
import { useSettingsStore } from '@/lib/settings';
import { nextPlanPoint } from '@/lib/campaign';
import { activeCampaign, useStore, type Sensor, type StoreState } from '@/lib/store';
import { useBreakpoint, useTheme } from '@/theme';
import { SaveAcquisitionModal } from '@/screens/save';
import { Layer } from '@/components/layers';
import { ChartCard } from '../ChartCard';
import { liveConditions } from '../liveRows';
import { useLiveStreams } from '../useThrottledStore';
import { AcquisitionHeader } from './AcquisitionHeader';
import {
  displayedStream,
  fluxDecimals,
  formatStat,
  multiStreamEntries,
  streamStats,
  visibleStreams,
  windowedSamples,
  type MultiStreamEntry,
  type StreamStats,
} from './liveStats';
import { NextCycleCountdown } from './NextCycleCountdown';
import { requestStart, requestStop } from './pendingTransition';

/** The sampling point the save dialog proposes. */
function proposedPoint(s: StoreState): string {
  // The active campaign's next planned point first, then the instrument's own sampling point.
  const campaign = activeCampaign(s.campaigns);
  const next = campaign ? nextPlanPoint(campaign, s.campaignAcquisitions[campaign.id] ?? []) : null;
  return next?.point.label ?? s.instrument?.samplingPoint ?? '';
}

function openSave() {
  const s = useStore.getState();
  s.openSaveModal(proposedPoint(s));
}

interface StatsView {
  stream: Sensor;
  stats: StreamStats;
}

/** The statistics of the displayed stream, or the multi-stream entries; null without a visible stream. */
function useLiveStats(): { single: StatsView | null; multi: MultiStreamEntry[] | null } {
  const { sensors, series } = useLiveStreams();
  const mode = useStore((s) => s.chartMode);
  const soloId = useStore((s) => s.chartSoloId);
  const multiIds = useStore((s) => s.chartMultiIds);
  const integ = useStore((s) => s.chartIntegByStream);
  const chamberHc = useStore((s) => s.chamberHc);
  const fluxUnit = useSettingsStore((s) => s.fluxUnit);

  return useMemo(() => {
    const visible = visibleStreams(sensors);
    const conditions = { chamberHc, fluxUnit, ...liveConditions(visible) };
    const multi = multiStreamEntries(visible, mode, multiIds, series, conditions);
    const stream = displayedStream(visible, mode, soloId, multiIds);
    if (!stream) return { single: null, multi };
    // The window is the solo stream's, also in multi mode with one selected stream.
    const samples = windowedSamples(series[stream.id] ?? [], soloId == null ? undefined : integ[soloId]);
    return { single: { stream, stats: streamStats(stream, samples, conditions) }, multi };
  }, [sensors, series, mode, soloId, multiIds, integ, chamberHc, fluxUnit]);
}

interface StatLine {
  label: string;
  value: string;
  unit?: string;
}

function statLines(t: (k: string) => string, { stream, stats }: StatsView, currentDecimals: number): StatLine[] {
  const lines: StatLine[] = [{ label: t('live.stats.current'), value: formatStat(stats.current, currentDecimals), unit: stream.unit }];
  if (stream.kind === 'flux') {
    lines.push(
      { label: t('live.stats.flux'), value: formatStat(stats.flux, fluxDecimals(stats.fluxUnit)), unit: fluxUnitLabel(stats.fluxUnit) },
      { label: t('live.stats.slope'), value: formatStat(stats.slope, 4), unit: `${stream.unit}/s` },
      { label: t('live.stats.r2'), value: formatStat(stats.r2, 4) },
    );
  } else if (stream.kind === 'rec') {
    lines.push(
      { label: t('live.stats.min'), value: formatStat(stats.min, 2), unit: stream.unit },
      { label: t('live.stats.max'), value: formatStat(stats.max, 2), unit: stream.unit },
      { label: t('live.stats.mean'), value: formatStat(stats.mean, 2), unit: stream.unit },
      { label: t('live.stats.stdDev'), value: formatStat(stats.stdDev, 2), unit: stream.unit },
    );
  } else {
    lines.push({ label: t('live.stats.mean'), value: formatStat(stats.mean, 2), unit: stream.unit });
  }
  return lines;
}

function SidePanel({ single, multi }: { single: StatsView | null; multi: MultiStreamEntry[] | null }) {
  const { t } = useTranslation();
  const theme = useTheme();
  const muted = { fontSize: 11, color: theme.colors.textMuted };
  const mono = { fontFamily: theme.typography.mono, color: theme.colors.text };
  if (multi) {
    return (
      <Card>
        {multi.map((e) => (
          <div key={e.sensor.id} data-testid="stats-entry" style={{ display: 'flex', flexDirection: 'column', gap: 2 }}>
            <span style={{ display: 'flex', alignItems: 'center', gap: 6, fontSize: 11, fontWeight: 700, color: theme.colors.textMuted }}>
              <span style={{ width: 8, height: 8, borderRadius: 4, background: sensorColor(e.sensor.id, theme.accent) }} />
              {e.sensor.name.toUpperCase()}
            </span>
            <span style={{ ...mono, fontSize: 18 }}>
              {formatStat(e.current, 2)} <span style={muted}>{e.sensor.unit}</span>
            </span>
            {e.sensor.kind === 'flux' ? (
              <span style={{ ...mono, fontSize: 13 }}>
                {t('live.stats.flux')} {formatStat(e.flux, fluxDecimals(e.fluxUnit))} <span style={muted}>{fluxUnitLabel(e.fluxUnit)}</span>
              </span>
            ) : null}
          </div>
        ))}
      </Card>
    );
  }
  if (!single) return null;
  return (
    <Card>
      <span style={{ display: 'flex', alignItems: 'center', gap: 6, fontSize: 12, fontWeight: 700, color: theme.colors.text }}>
        <span style={{ width: 8, height: 8, borderRadius: 4, background: sensorColor(single.stream.id, theme.accent) }} />
        {single.stream.name}
      </span>
      {statLines(t, single, 2).map((l) => (
        <div key={l.label} data-testid="stat-line" style={{ display: 'flex', justifyContent: 'space-between', gap: 8 }}>
          <span style={muted}>{l.label}</span>
          <span style={{ ...mono, fontSize: 14 }}>
            {l.value} {l.unit ? <span style={muted}>{l.unit}</span> : null}
          </span>
        </div>
      ))}
    </Card>
  );
}

function StatRow({ single, multi }: { single: StatsView | null; multi: MultiStreamEntry[] | null }) {
  const { t } = useTranslation();
  const theme = useTheme();
  const row = (children: ReactNode) => (
    <div data-testid="stat-row" style={{ display: 'flex', gap: 8, overflowX: 'auto' }}>
      {children}
    </div>
  );
  if (multi) {
    return row(
      multi.map((e) => (
        <StatBox
          key={e.sensor.id}
          unitOnBottom
          topLabel={e.sensor.name}
          dotColor={sensorColor(e.sensor.id, theme.accent)}
          value={e.sensor.kind === 'flux' ? formatStat(e.flux, fluxDecimals(e.fluxUnit)) : formatStat(e.current, 1)}
          unit={e.sensor.kind === 'flux' ? `${t('live.stats.flux')} ${fluxUnitLabel(e.fluxUnit)}` : e.sensor.unit}
        />
      )),
    );
  }
  if (!single) return null;
  const [current, ...rest] = statLines(t, single, 1);
  return row(
    <>
      <StatBox
        unitOnBottom
        topLabel={single.stream.name}
        dotColor={sensorColor(single.stream.id, theme.accent)}
        value={current.value}
        unit={current.unit}
      />
      {rest.map((l) => (
        <StatBox key={l.label} unitOnBottom topLabel={l.label} value={l.value} unit={l.unit} />
      ))}
    </>,
  );
}

function ChartArea() {
  const bp = useBreakpoint();
  const tableView = useStore((s) => s.chartTableView);
  const { single, multi } = useLiveStats();
  const wide = bp !== 'xs' && bp !== 'sm';
  // The chart card grows into the height the screen has left (the screen scrolls only when that is less
  // than the card's own minimum).
  const chart = (
    <CoachmarkTarget id="live.chart" style={{ flex: 1, minWidth: 0, display: 'flex', flexDirection: 'column' }}>
      <ChartCard />
    </CoachmarkTarget>
  );
  if (wide) {
    return (
      <div style={{ display: 'flex', gap: 12, flex: '1 0 auto' }}>
        {chart}
        {tableView ? null : (
          <CoachmarkTarget id="live.stats" style={{ width: 240, flexShrink: 0, alignSelf: 'flex-start' }}>
            <SidePanel single={single} multi={multi} />
          </CoachmarkTarget>
        )}
      </div>
    );
  }
  return (
    <div style={{ display: 'flex', flexDirection: 'column', gap: 12, flex: '1 0 auto' }}>
      {chart}
      {tableView ? null : <StatRow single={single} multi={multi} />}
    </div>
  );
}

/** The Live screen: run and watch an acquisition on the connected instrument. */
export function LiveScreen() {
  const theme = useTheme();
  const [fullscreen, setFullscreen] = useState(false);

  return (
    <ScreenLayout>
      <CoachmarkTarget id="live.controls">
        <AcquisitionHeader onStart={requestStart} onStop={requestStop} onSave={openSave} onFullscreen={() => setFullscreen(true)} />
      </CoachmarkTarget>
      <SaveAcquisitionModal />
      {fullscreen ? (
        <Layer name="screenDialog">
          <div
            role="dialog"
            aria-modal="true"
            data-testid="live-fullscreen"
            style={{
              position: 'fixed',
              inset: 0,
              display: 'flex',
              flexDirection: 'column',
              gap: 8,
              padding: 12,
              overflow: 'auto',
              background: theme.colors.bg,
              animation: 'sluice-fade-in 150ms ease-out',
            }}
          >
            <style>{'@keyframes sluice-fade-in { from { opacity: 0 } to { opacity: 1 } }'}</style>
            <div style={{ display: 'flex', justifyContent: 'flex-end' }}>
              <button
                type="button"
                aria-label="exit fullscreen"
                onClick={() => setFullscreen(false)}
                style={{ background: 'transparent', border: 'none', padding: 6, cursor: 'pointer', color: theme.colors.textMuted }}
              >
                <Icon name="minimize" size={18} />
              </button>
            </div>
            <ChartArea />
          </div>
        </Layer>
      ) : (
        <>
          <NextCycleCountdown variant="inline" />
          <ChartArea />
        </>
      )}
    </ScreenLayout>
  );
}
