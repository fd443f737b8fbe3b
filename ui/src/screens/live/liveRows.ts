// The live table's rows: every visible stream with its reading, trend, statistics and flux.
import {
  PRESSURE_UUIDS,
  TEMP_UUIDS,
  computeFlux,
  getMolarMass,
  linReg,
  resolvePressurePa,
  resolveTemperatureK,
  type FluxUnit,
  type Sample,
  type StreamId,
} from '@/lib/flux';
import type { Sensor } from '@/lib/store';
import { seriesStats, sortByClass, trendOf, valueDecimals, type SeriesStats, type Trend } from '../charts/tableFormat';

export interface LiveRow {
  sensor: Sensor;
  off: boolean;
  err: boolean;
  /** Off or in error: shown without values. */
  dimmed: boolean;
  current: number | null;
  change: number | null;
  trend: Trend;
  decimals: number;
  stats: SeriesStats | null;
  slope: number | null;
  r2: number | null;
  flux: number | null;
  isFlux: boolean;
}

/** The current reading of the first listed stream present among the sensors. */
function firstPresent(sensors: readonly Sensor[], ids: readonly StreamId[]): Sensor | undefined {
  for (const id of ids) {
    const s = sensors.find((x) => x.id === id);
    if (s) return s;
  }
  return undefined;
}

/** Chamber pressure (Pa) and temperature (K) from the live readings, with the defaults when absent. */
export function liveConditions(sensors: readonly Sensor[]): { pressurePa: number; temperatureK: number } {
  const p = firstPresent(sensors, PRESSURE_UUIDS);
  const t = firstPresent(sensors, TEMP_UUIDS);
  return { pressurePa: resolvePressurePa(p?.value, p?.unit), temperatureK: resolveTemperatureK(t?.value) };
}

export function buildLiveRows(
  sensors: readonly Sensor[],
  series: Readonly<Record<StreamId, readonly Sample[]>>,
  chamberHc: number,
  fluxUnit: FluxUnit,
): LiveRow[] {
  const visible = sensors.filter((s) => !s.hidden);
  const { pressurePa, temperatureK } = liveConditions(visible);
  return sortByClass(visible).map((sensor) => {
    const off = sensor.status === 'off';
    const err = sensor.status === 'err';
    const samples = series[sensor.id] ?? [];
    const isFlux = sensor.kind === 'flux';
    const empty: LiveRow = {
      sensor,
      off,
      err,
      dimmed: off || err,
      current: null,
      change: null,
      trend: null,
      decimals: valueDecimals(sensor.unit, null),
      stats: null,
      slope: null,
      r2: null,
      flux: null,
      isFlux,
    };
    if (off || err || samples.length === 0) return empty;

    const current = samples[samples.length - 1].v;
    const change = samples.length >= 2 ? current - samples[samples.length - 2].v : null;
    const fit = samples.length >= 2 ? linReg(samples) : null;
    const flux =
      isFlux && fit ? computeFlux(fit.slope, chamberHc, pressurePa, temperatureK, getMolarMass(sensor.id), fluxUnit) : null;
    return {
      ...empty,
      current,
      change,
      trend: trendOf(current, change),
      decimals: valueDecimals(sensor.unit, current),
      stats: seriesStats(samples.map((s) => s.v)),
      slope: fit ? fit.slope : null,
      r2: fit ? fit.r2 : null,
      flux,
    };
  });
}
