// Chart options of the solo and multi views. No animation; line series without symbols, down-sampled by LTTB.
import type { LineSeriesOption } from 'echarts/charts';
import type { GridComponentOption, MarkAreaComponentOption } from 'echarts/components';
import { number, type ComposeOption } from 'echarts/core';
import type { MultiRow, SoloPoint } from './chartData';

export type ChartOption = ComposeOption<LineSeriesOption | GridComponentOption | MarkAreaComponentOption>;

/** The colour of every regression line. */
export const REG_COLOR = '#e0c050';
/** How far each further pair of y axes moves out (px). */
const AXIS_OFFSET = 44;
const WINDOW_OPACITY = 0.14;
/** Drawing order of the multi view's regression lines: below the stream lines (the library's default is 2). */
const REGRESSION_Z = 1;

export interface ChartColors {
  /** Axis labels of the x axis and the solo y axis. */
  axisText: string;
  /** Split lines. */
  grid: string;
}

export interface MultiStream {
  id: string;
  color: string;
  /** Draw the stream's regression line ("<id>_reg"). */
  isFlux: boolean;
}

/** Ticks the value axes aim for (the chart library's own default). */
const AXIS_SPLITS = 5;

/**
 * Decimals of a y axis's labels: one, or as many as the axis's tick interval needs when one decimal would
 * give several ticks the same label (a stream that moves by hundredths). The interval is the one the chart
 * library picks for data spanning `values`: the nice number nearest a fifth of the span.
 */
export function axisLabelDecimals(values: Iterable<number | null | undefined>): number {
  let min = Infinity;
  let max = -Infinity;
  for (const v of values) {
    if (v == null || !Number.isFinite(v)) continue;
    if (v < min) min = v;
    if (v > max) max = v;
  }
  if (!(max > min)) return 1;
  const interval = number.nice((max - min) / AXIS_SPLITS, true);
  return Math.max(1, Math.ceil(-Math.log10(interval) - 1e-9));
}

function valueLabels(values: Iterable<number | null | undefined>, color: string) {
  const decimals = axisLabelDecimals(values);
  return { formatter: (v: number) => v.toFixed(decimals), color };
}

function xAxis(colors: ChartColors): ChartOption['xAxis'] {
  return {
    type: 'value',
    scale: true,
    axisLabel: { formatter: '{value}s', color: colors.axisText },
    splitLine: { show: false },
  };
}

function line(id: string, color: string, width: number, data: (number | null)[][], yAxisIndex = 0): LineSeriesOption {
  return {
    id,
    type: 'line',
    yAxisIndex,
    data,
    showSymbol: false,
    symbol: 'none',
    sampling: 'lttb',
    connectNulls: false,
    animation: false,
    lineStyle: { color, width },
    itemStyle: { color },
  };
}

/**
 * The shaded integration window. It is always part of the option, empty without a bound, so that a merged
 * option clears a shading drawn before. An absent bound leaves that side open (to the grid's edge).
 */
function windowArea(color: string, start: number | null | undefined, end: number | null | undefined): LineSeriesOption['markArea'] {
  const hasBound = start != null || end != null;
  return {
    silent: true,
    animation: false,
    itemStyle: { color, opacity: WINDOW_OPACITY, borderColor: color, borderWidth: 1.5, borderType: 'solid' },
    data: hasBound ? [[start != null ? { xAxis: start } : {}, end != null ? { xAxis: end } : {}]] : [],
  };
}

export function buildSoloOption(
  points: readonly SoloPoint[],
  color: string,
  isFlux: boolean,
  colors: ChartColors,
  integStart: number | null | undefined,
  integEnd: number | null | undefined,
): ChartOption {
  const value = line(
    'value',
    color,
    2,
    points.map((p) => [p.t, p.v]),
  );
  value.markArea = windowArea(color, integStart, integEnd);
  const series: LineSeriesOption[] = [value];
  if (isFlux) series.push(line('reg', REG_COLOR, 1.5, points.map((p) => [p.t, p.reg])));
  return {
    animation: false,
    grid: { left: 52, right: 16, top: 14, bottom: 30 },
    xAxis: xAxis(colors),
    yAxis: {
      type: 'value',
      scale: true,
      axisLabel: valueLabels(
        points.flatMap((p) => [p.v, p.reg]),
        colors.axisText,
      ),
      splitLine: { show: true, lineStyle: { color: colors.grid } },
    },
    series,
  };
}

export function buildMultiOption(rows: readonly MultiRow[], streams: readonly MultiStream[], colors: ChartColors): ChartOption {
  const yAxis = streams.map((s, i) => ({
    type: 'value' as const,
    scale: true,
    position: i % 2 === 0 ? ('left' as const) : ('right' as const),
    offset: AXIS_OFFSET * Math.floor(i / 2),
    axisLine: { show: true, lineStyle: { color: s.color } },
    axisLabel: valueLabels(
      rows.flatMap((r) => [r[s.id], r[`${s.id}_reg`]]),
      s.color,
    ),
    splitLine: { show: i === 0, lineStyle: { color: colors.grid } },
  }));
  const series: LineSeriesOption[] = [];
  streams.forEach((s, i) => {
    series.push(line(s.id, s.color, 1.5, rows.map((r) => [r.t, r[s.id] ?? null]), i));
    if (s.isFlux) {
      const key = `${s.id}_reg`;
      // Under the streams' own lines: every regression shares one colour, so a stream hidden under its
      // regression could not be told from the others.
      series.push({ ...line(key, REG_COLOR, 1.5, rows.map((r) => [r.t, r[key] ?? null]), i), z: REGRESSION_Z });
    }
  });
  return {
    animation: false,
    grid: { left: 52, right: 52, top: 14, bottom: 30 },
    xAxis: xAxis(colors),
    yAxis,
    series,
  };
}

function asList<T>(v: T | T[] | undefined): T[] {
  return v === undefined ? [] : Array.isArray(v) ? v : [v];
}

/** Changes only when the set of series or the number of y axes changes. */
export function optionShape(option: ChartOption): string {
  const ids = asList(option.series).map((s) => String((s as { id?: unknown }).id ?? ''));
  return `${ids.join(',')}|${asList(option.yAxis).length}`;
}
