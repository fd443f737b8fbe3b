// Chart options of the solo and multi views. No animation; line series without symbols, down-sampled by LTTB.
import type { LineSeriesOption } from 'echarts/charts';
import type { GridComponentOption, MarkAreaComponentOption } from 'echarts/components';
import type { ComposeOption } from 'echarts/core';
import type { MultiRow, SoloPoint } from './chartData';

export type ChartOption = ComposeOption<LineSeriesOption | GridComponentOption | MarkAreaComponentOption>;

/** The colour of every regression line. */
export const REG_COLOR = '#e0c050';
/** How far each further pair of y axes moves out (px). */
const AXIS_OFFSET = 44;
const WINDOW_OPACITY = 0.14;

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

const oneDecimal = (v: number) => v.toFixed(1);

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
      axisLabel: { formatter: oneDecimal, color: colors.axisText },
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
    axisLabel: { formatter: oneDecimal, color: s.color },
    splitLine: { show: i === 0, lineStyle: { color: colors.grid } },
  }));
  const series: LineSeriesOption[] = [];
  streams.forEach((s, i) => {
    series.push(line(s.id, s.color, 1.5, rows.map((r) => [r.t, r[s.id] ?? null]), i));
    if (s.isFlux) {
      const key = `${s.id}_reg`;
      series.push(line(key, REG_COLOR, 1.5, rows.map((r) => [r.t, r[key] ?? null]), i));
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
