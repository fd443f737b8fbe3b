// The points the live and review charts draw: samples with the regression line of their window.
import { WINDOW_SIZE, finiteSamples, getMolarMass, linReg, type Regression, type Sample, type StreamId } from '@/lib/flux';
import type { IntegrationRange } from '@/lib/store';
import type { ChartViewMode } from '@/lib/store/liveChartSlice';

export interface SoloPoint {
  t: number;
  v: number;
  /** The regression line at `t`, or null outside the window and for streams that are not flux streams. */
  reg: number | null;
}

/** `t` from the first selected stream; per stream id its value, and "<id>_reg" for a gas with a regression. */
export type MultiRow = { t: number } & Record<string, number | null>;

const round3 = (x: number) => Math.round(x * 1000) / 1000;

/** The samples a view shows: all of them, or the latest `WINDOW_SIZE` in "window" view. */
export function shownSamples(samples: readonly Sample[], viewMode: ChartViewMode): readonly Sample[] {
  return viewMode === 'window' ? samples.slice(-WINDOW_SIZE) : samples;
}

/** Inside the window: at or after its start and at or before its end; an absent bound does not limit. */
export function inWindow(t: number, start: number | null | undefined, end: number | null | undefined): boolean {
  return (start == null || t >= start) && (end == null || t <= end);
}

/**
 * The fit over the readings inside the window, or over all of them when fewer than two lie inside. A sample
 * without a reading (stored as null) is none: it neither counts among the two nor enters the fit.
 */
export function windowFit(
  samples: readonly Sample[],
  start: number | null | undefined,
  end: number | null | undefined,
): Regression {
  const readings = finiteSamples(samples);
  const inside = readings.filter((s) => inWindow(s.t, start, end));
  return linReg(inside.length >= 2 ? inside : readings);
}

export function buildSoloChartData(
  samples: readonly Sample[],
  viewMode: ChartViewMode,
  isFlux: boolean,
  integStart: number | null | undefined,
  integEnd: number | null | undefined,
): SoloPoint[] {
  const shown = shownSamples(samples, viewMode);
  if (!isFlux) return shown.map((s) => ({ t: s.t, v: s.v, reg: null }));
  if (shown.length < 2) return shown.map((s) => ({ t: s.t, v: s.v, reg: s.v }));
  const { slope, intercept } = windowFit(shown, integStart, integEnd);
  return shown.map((s) => ({
    t: s.t,
    v: s.v,
    reg: inWindow(s.t, integStart, integEnd) ? round3(slope * s.t + intercept) : null,
  }));
}

export function buildMultiChartData(
  series: Readonly<Record<StreamId, readonly Sample[]>>,
  ids: readonly StreamId[],
  viewMode: ChartViewMode,
  integByStream: Readonly<Record<StreamId, IntegrationRange>>,
): MultiRow[] {
  if (ids.length === 0) return [];
  const lists = ids.map((id) => shownSamples(series[id] ?? [], viewMode));
  const count = Math.min(...lists.map((l) => l.length));
  if (count === 0) return [];

  const fits = ids.map((id, i) => {
    if (getMolarMass(id) === null || lists[i].length < 2) return null;
    const w = integByStream[id];
    return { fit: windowFit(lists[i], w?.start, w?.end), start: w?.start, end: w?.end };
  });

  const rows: MultiRow[] = new Array(count);
  for (let n = 0; n < count; n++) {
    // Rows pair the streams' samples by index, timed by the first stream.
    const t = lists[0][n].t;
    const row: MultiRow = { t };
    ids.forEach((id, i) => {
      row[id] = lists[i][n].v;
      const f = fits[i];
      if (f) row[`${id}_reg`] = inWindow(t, f.start, f.end) ? round3(f.fit.slope * t + f.fit.intercept) : null;
    });
    rows[n] = row;
  }
  return rows;
}
