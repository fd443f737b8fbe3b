import { useEffect, useMemo, useState, type ReactNode } from 'react';
import { useTranslation } from 'react-i18next';
import { Button, SegmentedControl, type Segment } from '@/components';
import { getMolarMass, sensorColor, type Sample, type StreamId } from '@/lib/flux';
import type { IntegrationRange } from '@/lib/store';
import type { ChartMode, ChartViewMode } from '@/lib/store/liveChartSlice';
import { useTheme } from '@/theme';
import { buildMultiChartData, buildSoloChartData } from './chartData';
import { buildMultiOption, buildSoloOption, type ChartColors } from './chartOptions';
import { ChartCanvas } from './ChartCanvas';
import type { ChartInstance } from './echarts';
import { defaultSelections } from './selection';
import { StreamDropdown } from './StreamDropdown';
import type { VizSensor } from './types';
import { WarningChip, WarningChipStack } from './WarningChip';
import { chartPixelConverter, type PixelConverter } from './windowGesture';
import { WindowGestureLayer } from './WindowGestureLayer';

export interface AcquisitionVizProps {
  sensors: readonly VizSensor[];
  series: Readonly<Record<StreamId, readonly Sample[]>>;
  mode: ChartMode;
  setMode: (mode: ChartMode) => void;
  viewMode: ChartViewMode;
  setViewMode: (mode: ChartViewMode) => void;
  tableView: boolean;
  setTableView: (on: boolean) => void;
  dropdownOpen: boolean;
  setDropdownOpen: (open: boolean) => void;
  soloId: StreamId | null;
  setSoloId: (id: StreamId | null) => void;
  multiIds: readonly StreamId[];
  setMultiIds: (ids: StreamId[]) => void;
  integByStream: Readonly<Record<StreamId, IntegrationRange>>;
  setInteg: (id: StreamId, start: number | null, end: number | null) => void;
  lowFlow?: boolean;
  licorCold?: boolean;
  tableSlot?: ReactNode;
}

type ViewToggle = ChartMode | 'table';
const NO_SAMPLES: readonly Sample[] = [];
// What the view not shown draws: always the same, so that the option follows only the view shown.
const NO_POINTS: ReturnType<typeof buildSoloChartData> = [];
const NO_ROWS: ReturnType<typeof buildMultiChartData> = [];

/** The chart card of the live and review screens, driven wholly by its properties. */
export function AcquisitionViz(props: AcquisitionVizProps) {
  const { sensors, series, mode, viewMode, tableView, dropdownOpen, soloId, multiIds, integByStream } = props;
  const { t } = useTranslation();
  const theme = useTheme();
  const colors: ChartColors = useMemo(
    () => ({ axisText: theme.colors.textMuted, grid: theme.colors.chartGrid }),
    [theme],
  );

  // Default selections, whenever the number of streams changes.
  useEffect(() => {
    const d = defaultSelections(sensors, soloId, multiIds);
    if (d.soloId !== undefined) props.setSoloId(d.soloId);
    if (d.multiIds !== undefined) props.setMultiIds(d.multiIds);
  }, [sensors.length]);

  const solo = sensors.find((s) => s.id === soloId) ?? null;
  const soloIsFlux = solo?.kind === 'flux';
  const soloSamples = (solo && series[solo.id]) || NO_SAMPLES;
  const soloWindow: IntegrationRange = (solo && integByStream[solo.id]) || { start: null, end: null };
  const soloColor = solo ? sensorColor(solo.id, theme.accent) : theme.accent;

  const [dragged, setDragged] = useState<{ start: number; end: number } | null>(null);
  const [converter, setConverter] = useState<PixelConverter | null>(null);

  const soloPoints = useMemo(
    () => (mode === 'solo' ? buildSoloChartData(soloSamples, viewMode, soloIsFlux, soloWindow.start, soloWindow.end) : NO_POINTS),
    [mode, soloSamples, viewMode, soloIsFlux, soloWindow.start, soloWindow.end],
  );
  // The selected streams that are present: the same array for as long as that set stays, since the streams
  // change with every reading and the selection seldom.
  const multiKey = multiIds.filter((id) => sensors.some((s) => s.id === id)).join('\n');
  const multiSel = useMemo(() => (multiKey === '' ? [] : multiKey.split('\n')), [multiKey]);
  const multiRows = useMemo(
    () => (mode === 'multi' ? buildMultiChartData(series, multiSel, viewMode, integByStream) : NO_ROWS),
    [mode, series, multiSel, viewMode, integByStream],
  );

  // While dragging, the shading follows the pointer; the stored window is set at release.
  const shadeStart = dragged ? Math.min(dragged.start, dragged.end) : soloWindow.start;
  const shadeEnd = dragged ? Math.max(dragged.start, dragged.end) : soloWindow.end;
  const option = useMemo(
    () =>
      mode === 'solo'
        ? buildSoloOption(soloPoints, soloColor, soloIsFlux, colors, shadeStart, shadeEnd)
        : buildMultiOption(
            multiRows,
            multiSel.map((id) => ({ id, color: sensorColor(id, theme.accent), isFlux: getMolarMass(id) !== null })),
            colors,
          ),
    [mode, soloPoints, soloColor, soloIsFlux, colors, shadeStart, shadeEnd, multiRows, multiSel, theme.accent],
  );
  const hasPoints = mode === 'solo' ? soloPoints.length > 0 : multiRows.length > 0;
  const gesture = mode === 'solo' && soloIsFlux && hasPoints;

  const toggles: Segment<ViewToggle>[] = [
    { value: 'solo', label: t('live.solo'), icon: 'trending-up' },
    { value: 'multi', label: t('live.multi'), icon: 'list' },
    { value: 'table', label: t('live.table'), icon: 'grid' },
  ];
  const viewModes: Segment<ChartViewMode>[] = [
    { value: 'full', label: t('live.viewFull'), icon: 'maximize-2' },
    { value: 'window', label: t('live.viewWindow'), icon: 'minimize-2' },
  ];
  const chooseView = (v: ViewToggle) => {
    if (v === 'table') {
      props.setTableView(true);
    } else {
      props.setTableView(false);
      props.setMode(v);
    }
  };

  const chips =
    props.lowFlow || props.licorCold ? (floating: boolean) => (
      <WarningChipStack floating={floating}>
        {props.lowFlow ? <WarningChip icon="wind" label={t('live.flowWarning')} floating={floating} /> : null}
        {props.licorCold ? <WarningChip icon="thermometer" label={t('live.licorWarmup')} floating={floating} /> : null}
      </WarningChipStack>
    ) : null;

  const showReset = !tableView && mode === 'solo' && soloIsFlux && (soloWindow.start != null || soloWindow.end != null);

  return (
    <div
      data-testid="acquisition-viz"
      style={{
        position: 'relative',
        display: 'flex',
        flexDirection: 'column',
        flex: 1,
        minHeight: 0,
        gap: 8,
        padding: 12,
        background: theme.colors.surface,
        border: `1px solid ${theme.colors.border}`,
        borderRadius: theme.borderRadius.lg,
      }}
    >
      {dropdownOpen ? (
        <div
          data-testid="dropdown-backdrop"
          onClick={() => props.setDropdownOpen(false)}
          style={{ position: 'absolute', inset: 0, zIndex: 3, background: 'transparent' }}
        />
      ) : null}
      <div style={{ display: 'flex', alignItems: 'center', gap: 8, flexWrap: 'wrap' }}>
        <SegmentedControl segments={toggles} value={tableView ? 'table' : mode} onChange={chooseView} />
        {showReset && solo ? (
          <Button
            label={t('live.resetWindow')}
            icon="rotate-ccw"
            variant="ghost"
            size="sm"
            onPress={() => props.setInteg(solo.id, null, null)}
          />
        ) : null}
      </div>
      {!tableView ? (
        <div style={{ display: 'flex', alignItems: 'center', justifyContent: 'space-between', gap: 8 }}>
          <StreamDropdown
            mode={mode}
            sensors={sensors}
            soloId={soloId}
            multiIds={multiIds}
            onSoloChange={props.setSoloId}
            onMultiChange={props.setMultiIds}
            open={dropdownOpen}
            onOpenChange={props.setDropdownOpen}
          />
          <SegmentedControl segments={viewModes} value={viewMode} onChange={props.setViewMode} />
        </div>
      ) : null}
      <div style={{ position: 'relative', flex: 1, minHeight: 200 }}>
        {tableView ? (
          <div style={{ display: 'flex', flexDirection: 'column', gap: 8, height: '100%', overflowY: 'auto' }}>
            {chips?.(false)}
            {props.tableSlot}
          </div>
        ) : (
          <>
            {/* The chart lives as long as the card shows a chart: an acquisition that starts again with no
                samples hides it rather than making a new one each time. */}
            <ChartCanvas
              option={option}
              hidden={!hasPoints}
              onReady={(chart: ChartInstance | null) => setConverter(chart ? chartPixelConverter(chart) : null)}
            />
            {gesture && solo ? (
              <WindowGestureLayer
                bounds={soloWindow}
                converter={converter}
                lastSampleT={soloSamples.length > 0 ? soloSamples[soloSamples.length - 1].t : null}
                onDrag={setDragged}
                onCommit={(w) => props.setInteg(solo.id, w.start, w.end)}
              />
            ) : null}
            {hasPoints ? null : (
              <div
                style={{
                  position: 'absolute',
                  inset: 0,
                  display: 'flex',
                  alignItems: 'center',
                  justifyContent: 'center',
                  color: theme.colors.textMuted,
                }}
              >
                {t('live.noSensors')}
              </div>
            )}
            {chips?.(true)}
          </>
        )}
      </div>
    </div>
  );
}
