import { useMemo } from 'react';
import { useStore } from '@/lib/store';
import { AcquisitionViz } from '../charts/AcquisitionViz';
import { LiveTable } from './LiveTable';
import { useLiveStreams } from './useThrottledStore';
import { liveWarnings } from './warnings';

/** The Live screen's chart card: the store's streams at the live refresh rate, the warnings and the live table. */
export function ChartCard() {
  const { sensors, series } = useLiveStreams();
  const mfcBadFlow = useStore((s) => s.mfcBadFlow);
  const view = {
    mode: useStore((s) => s.chartMode),
    viewMode: useStore((s) => s.chartViewMode),
    tableView: useStore((s) => s.chartTableView),
    dropdownOpen: useStore((s) => s.chartDropdownOpen),
    soloId: useStore((s) => s.chartSoloId),
    multiIds: useStore((s) => s.chartMultiIds),
    integByStream: useStore((s) => s.chartIntegByStream),
  };
  const actions = useStore.getState();
  const visible = useMemo(() => sensors.filter((s) => !s.hidden), [sensors]);
  const warnings = liveWarnings(sensors, mfcBadFlow);

  return (
    <AcquisitionViz
      sensors={visible}
      series={series}
      {...view}
      setMode={actions.setChartMode}
      setViewMode={actions.setChartViewMode}
      setTableView={actions.setChartTableView}
      setDropdownOpen={actions.setChartDropdownOpen}
      setSoloId={actions.setChartSoloId}
      setMultiIds={actions.setChartMultiIds}
      setInteg={actions.setChartIntegForStream}
      lowFlow={warnings.lowFlow}
      licorCold={warnings.licorCold}
      tableSlot={<LiveTable />}
    />
  );
}
