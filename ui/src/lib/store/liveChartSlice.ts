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
    chartIntegByStream: {},

    setChartMode: setter(set, 'chartMode', 'liveChart/setMode'),
    setChartViewMode: setter(set, 'chartViewMode', 'liveChart/setViewMode'),
    setChartTableView: setter(set, 'chartTableView', 'liveChart/setTableView'),
    setChartDropdownOpen: setter(set, 'chartDropdownOpen', 'liveChart/setDropdownOpen'),
    setChartSoloId: setter(set, 'chartSoloId', 'liveChart/setSoloId'),
    setChartMultiIds: setter(set, 'chartMultiIds', 'liveChart/setMultiIds'),
    setChartIntegForStream: (id, start, end) =>
      set((s) => ({ chartIntegByStream: { ...s.chartIntegByStream, [id]: { start, end } } }), 'liveChart/setIntegForStream'),
    resetChartInteg: () => set({ chartIntegByStream: {} }, 'liveChart/resetInteg'),
  };
}
