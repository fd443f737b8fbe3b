// The review's statistics table: each shown stream with its saved regression or its statistics.
import {
  computeFlux,
  finiteSamples,
  getMolarMass,
  meanPressurePa,
  meanTemperatureK,
  type FluxUnit,
  type Regression,
  type Sample,
  type StreamId,
} from '@/lib/flux';
import type { Dimension } from '@/lib/types';
import { windowFit } from '../charts/chartData';
import { seriesStats, sortByClass, valueDecimals, type SeriesStats } from '../charts/tableFormat';

export interface ReviewTableInput {
  sensors: readonly Dimension[];
  series: Readonly<Record<StreamId, readonly Sample[]>>;
  regressions: Readonly<Record<StreamId, Regression | null | undefined>>;
  rangeStart: Readonly<Record<StreamId, number | null | undefined>>;
  rangeEnd: Readonly<Record<StreamId, number | null | undefined>>;
  acHeight: number;
  acPressures: readonly number[];
  acTemperatures: readonly number[];
}

export interface ReviewRow {
  sensor: Dimension;
  current: number | null;
  decimals: number;
  isFlux: boolean;
  slope: number | null;
  r2: number | null;
  flux: number | null;
  stats: SeriesStats | null;
}

/**
 * The regression of a flux stream: the saved one, else a fit over its saved range (all readings when fewer than
 * 2 lie inside). A reading stored as null is none.
 */
export function reviewRegression(
  samples: readonly Sample[],
  saved: Regression | null | undefined,
  start: number | null | undefined,
  end: number | null | undefined,
): Regression {
  return saved ?? windowFit(samples, start, end);
}

export function buildReviewRows(input: ReviewTableInput, fluxUnit: FluxUnit): ReviewRow[] {
  const pressure = meanPressurePa(input.acPressures);
  const temperature = meanTemperatureK(input.acTemperatures);
  return sortByClass(input.sensors).map((sensor) => {
    const samples = input.series[sensor.id] ?? [];
    const isFlux = sensor.kind === 'flux';
    const current = samples.length > 0 ? samples[samples.length - 1].v : null;
    const row: ReviewRow = {
      sensor,
      current,
      decimals: valueDecimals(sensor.unit, current),
      isFlux,
      slope: null,
      r2: null,
      flux: null,
      stats: null,
    };
    if (samples.length === 0) return row;
    if (!isFlux) return { ...row, stats: seriesStats(finiteSamples(samples).map((s) => s.v)) };
    const reg = reviewRegression(samples, input.regressions[sensor.id], input.rangeStart[sensor.id], input.rangeEnd[sensor.id]);
    return {
      ...row,
      slope: reg.slope,
      r2: reg.r2,
      flux: computeFlux(reg.slope, input.acHeight, pressure, temperature, getMolarMass(sensor.id), fluxUnit),
    };
  });
}
