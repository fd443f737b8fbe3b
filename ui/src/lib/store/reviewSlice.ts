import type { RecalcMode } from '../flux/types';
import { textKeyed, withKey } from '../keyed/textKeyed';
import { applyManualSoilTemp, type SoilTempTexts } from '../soilTemp';
import type { Acquisition, Regression, StreamId } from '../types';
import { setter, type Get, type NamedSet } from './named';
import type { StoreState } from './index';
import type { ChartMode, ChartViewMode } from './liveChartSlice';
import type { IntegrationRange } from './types';

export interface RecalcApplied {
  streamId: StreamId;
  /** Null: no finite line runs through the window. */
  regression: Regression | null;
  rangeStart: number | null;
  rangeEnd: number | null;
}

interface ReviewChartState {
  reviewChartMode: ChartMode;
  reviewChartViewMode: ChartViewMode;
  reviewChartTableView: boolean;
  reviewChartDropdownOpen: boolean;
  reviewChartSoloId: StreamId | null;
  reviewChartMultiIds: StreamId[];
  /** By stream id (the record's own text): a map without a prototype. */
  reviewChartIntegByStream: Record<StreamId, IntegrationRange>;
}

export interface ReviewSlice extends ReviewChartState {
  reviewAcquisition: Acquisition | null;
  reviewCalcMode: RecalcMode;
  /** Per cent of the series. */
  reviewCalcInterval: number;
  reviewHasChanges: boolean;

  setReviewCalcMode: (v: RecalcMode) => void;
  setReviewCalcInterval: (v: number) => void;
  setReviewChartMode: (v: ChartMode) => void;
  setReviewChartViewMode: (v: ChartViewMode) => void;
  setReviewChartTableView: (v: boolean) => void;
  setReviewChartDropdownOpen: (v: boolean) => void;
  setReviewChartSoloId: (v: StreamId | null) => void;
  setReviewChartMultiIds: (v: StreamId[]) => void;
  setReviewAcquisition: (a: Acquisition) => void;
  setReviewCampaign: (campaignId: string | null) => void;
  applyReviewRecalc: (streamId: StreamId, regression: Regression | null, start: number | null, end: number | null) => void;
  applyAllReviewRecalc: (results: RecalcApplied[]) => void;
  applyReviewSoilTemp: (tempC: number, texts: SoilTempTexts) => void;
  clearReviewChanges: () => void;
  resetReview: () => void;
  setReviewChartIntegForStream: (id: StreamId, start: number | null, end: number | null) => void;
}

const initialReviewChart = (): ReviewChartState => ({
  reviewChartMode: 'solo',
  reviewChartViewMode: 'full',
  reviewChartTableView: false,
  reviewChartDropdownOpen: false,
  reviewChartSoloId: null,
  reviewChartMultiIds: [],
  reviewChartIntegByStream: textKeyed(),
});

function withRecalcs(s: StoreState, a: Acquisition, results: RecalcApplied[]): Partial<StoreState> {
  const regressions = textKeyed(a.regressions);
  const rangeStart = textKeyed(a.rangeStart);
  const rangeEnd = textKeyed(a.rangeEnd);
  const integ = textKeyed(s.reviewChartIntegByStream);
  for (const r of results) {
    regressions[r.streamId] = r.regression;
    rangeStart[r.streamId] = r.rangeStart;
    rangeEnd[r.streamId] = r.rangeEnd;
    integ[r.streamId] = { start: r.rangeStart, end: r.rangeEnd };
  }
  return {
    reviewAcquisition: { ...a, regressions, rangeStart, rangeEnd },
    reviewChartIntegByStream: integ,
    reviewHasChanges: true,
  };
}

export function createReviewSlice(set: NamedSet<StoreState>, _get: Get<StoreState>): ReviewSlice {
  return {
    reviewAcquisition: null,
    reviewCalcMode: 'maxSlopeR2',
    reviewCalcInterval: 80,
    reviewHasChanges: false,
    ...initialReviewChart(),

    setReviewCalcMode: setter(set, 'reviewCalcMode', 'review/setCalcMode'),
    setReviewCalcInterval: setter(set, 'reviewCalcInterval', 'review/setCalcInterval'),
    setReviewChartMode: setter(set, 'reviewChartMode', 'review/setChartMode'),
    setReviewChartViewMode: setter(set, 'reviewChartViewMode', 'review/setChartViewMode'),
    setReviewChartTableView: setter(set, 'reviewChartTableView', 'review/setChartTableView'),
    setReviewChartDropdownOpen: setter(set, 'reviewChartDropdownOpen', 'review/setChartDropdownOpen'),
    setReviewChartSoloId: setter(set, 'reviewChartSoloId', 'review/setChartSoloId'),
    setReviewChartMultiIds: setter(set, 'reviewChartMultiIds', 'review/setChartMultiIds'),

    setReviewAcquisition: (a) =>
      set((s) => {
        const visible = new Set(a.dimensions.filter((d) => !d.hidden).map((d) => d.id));
        return {
          reviewAcquisition: a,
          reviewHasChanges: false,
          reviewChartSoloId: s.reviewChartSoloId && visible.has(s.reviewChartSoloId) ? s.reviewChartSoloId : null,
          reviewChartMultiIds: s.reviewChartMultiIds.filter((id) => visible.has(id)),
          reviewChartIntegByStream: textKeyed(),
        };
      }, 'review/setAcquisition'),
    setReviewCampaign: (campaignId) =>
      set(
        (s) => (s.reviewAcquisition ? { reviewAcquisition: { ...s.reviewAcquisition, campaignId } } : {}),
        'review/setCampaign',
      ),
    applyReviewRecalc: (streamId, regression, start, end) =>
      set(
        (s) =>
          s.reviewAcquisition
            ? withRecalcs(s, s.reviewAcquisition, [{ streamId, regression, rangeStart: start, rangeEnd: end }])
            : {},
        'review/applyRecalc',
      ),
    applyAllReviewRecalc: (results) =>
      set((s) => (s.reviewAcquisition ? withRecalcs(s, s.reviewAcquisition, results) : {}), 'review/applyAllRecalc'),
    applyReviewSoilTemp: (tempC, texts) =>
      set((s) => {
        const a = s.reviewAcquisition;
        if (!a) return {};
        return { reviewAcquisition: { ...a, ...applyManualSoilTemp(a.dimensions, a.data, tempC, texts) }, reviewHasChanges: true };
      }, 'review/applySoilTemp'),
    clearReviewChanges: () => set({ reviewHasChanges: false }, 'review/clearChanges'),
    resetReview: () =>
      set({ reviewAcquisition: null, reviewHasChanges: false, ...initialReviewChart() }, 'review/reset'),
    setReviewChartIntegForStream: (id, start, end) =>
      set(
        (s) => ({ reviewChartIntegByStream: withKey(s.reviewChartIntegByStream, id, { start, end }) }),
        'review/setChartInteg',
      ),
  };
}
