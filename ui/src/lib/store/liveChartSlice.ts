import { textKeyed, withKey } from '../keyed/textKeyed';
import type { StreamId } from '../types';
import { setter, type Get, type NamedSet } from './named';
import type { StoreState } from './index';
import type { IntegrationRange } from './types';

export type ChartMode = 'solo' | 'multi';
export type ChartViewMode = 'full' | 'window';

export interface LiveChartSlice {
  chartMode: ChartMode;
  chartViewMode: ChartViewMode;
  chartTableView: boolean;
  chartDropdownOpen: boolean;
  chartSoloId: StreamId | null;
  chartMultiIds: StreamId[];
  /** By stream id (the instrument's own text): a map without a prototype. */
  chartIntegByStream: Record<StreamId, IntegrationRange>;

  setChartMode: (v: ChartMode) => void;
  setChartViewMode: (v: ChartViewMode) => void;
  setChartTableView: (v: boolean) => void;
  setChartDropdownOpen: (v: boolean) => void;
  setChartSoloId: (v: StreamId | null) => void;
  setChartMultiIds: (v: StreamId[]) => void;
  setChartIntegForStream: (id: StreamId, start: number | null, end: number | null) => void;
  resetChartInteg: () => void;
}

export function createLiveChartSlice(set: NamedSet<StoreState>, _get: Get<StoreState>): LiveChartSlice {
  return {
    chartMode: 'solo',
    chartViewMode: 'full',
    chartTableView: false,
    chartDropdownOpen: false,
    chartSoloId: null,
    chartMultiIds: [],
    chartIntegByStream: textKeyed(),

    setChartMode: setter(set, 'chartMode', 'liveChart/setMode'),
    setChartViewMode: setter(set, 'chartViewMode', 'liveChart/setViewMode'),
    setChartTableView: setter(set, 'chartTableView', 'liveChart/setTableView'),
    setChartDropdownOpen: setter(set, 'chartDropdownOpen', 'liveChart/setDropdownOpen'),
    setChartSoloId: setter(set, 'chartSoloId', 'liveChart/setSoloId'),
    setChartMultiIds: setter(set, 'chartMultiIds', 'liveChart/setMultiIds'),
    setChartIntegForStream: (id, start, end) =>
      set((s) => ({ chartIntegByStream: withKey(s.chartIntegByStream, id, { start, end }) }), 'liveChart/setIntegForStream'),
    resetChartInteg: () => set({ chartIntegByStream: textKeyed() }, 'liveChart/resetInteg'),
  };
}
