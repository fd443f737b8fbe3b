// Statistics of the stream the Live screen shows, and the per-stream entries of the multi-stream view.
import { computeFlux, fluxDisplayUnit, getMolarMass, linReg, type FluxUnit, type Sample, type StreamId } from '@/lib/flux';
import type { IntegrationRange, Sensor } from '@/lib/store';
import { seriesStats } from '../../charts/tableFormat';

export type ChartModeName = 'solo' | 'multi';

/** What the flux of a live stream is computed under. */
export interface FluxConditions {
  chamberHc: number;
  pressurePa: number;
  temperatureK: number;
  fluxUnit: FluxUnit;
}

export interface StreamStats {
  current: number | null;
  slope: number | null;
  r2: number | null;
  flux: number | null;
  /** The unit the flux is shown in: grams only for a gas with a molar mass. */
  fluxUnit: FluxUnit;
  min: number | null;
  max: number | null;
  mean: number | null;
  /** Divisor n; only from 2 samples on. */
  stdDev: number | null;
}

export interface MultiStreamEntry {
  sensor: Sensor;
  current: number | null;
  flux: number | null;
  fluxUnit: FluxUnit;
}

export function visibleStreams(sensors: readonly Sensor[]): Sensor[] {
  return sensors.filter((s) => !s.hidden);
}

/** The solo stream, or the first selected in multi mode; else the first visible stream; null without one. */
export function displayedStream(
  visible: readonly Sensor[],
  mode: ChartModeName,
  soloId: StreamId | null,
  multiIds: readonly StreamId[],
): Sensor | null {
  const id = mode === 'solo' ? soloId : (multiIds[0] ?? null);
  return visible.find((s) => s.id === id) ?? visible[0] ?? null;
}

/** Samples with `t` inside the window; an absent bound does not limit. */
export function windowedSamples(samples: readonly Sample[], range: IntegrationRange | undefined): readonly Sample[] {
  if (!range || (range.start == null && range.end == null)) return samples;
  return samples.filter((s) => (range.start == null || s.t >= range.start) && (range.end == null || s.t <= range.end));
}

/** Slope, R² and flux of a flux stream's samples; null values below 2 samples, where no line is defined. */
function fluxFit(sensor: Sensor, samples: readonly Sample[], c: FluxConditions) {
  const unit = fluxDisplayUnit(sensor.id, c.fluxUnit);
  if (samples.length < 2) return { slope: null, r2: null, flux: null, fluxUnit: unit };
  const fit = linReg(samples);
  const flux = computeFlux(fit.slope, c.chamberHc, c.pressurePa, c.temperatureK, getMolarMass(sensor.id), unit);
  return { slope: fit.slope, r2: fit.r2, flux, fluxUnit: unit };
}

export function streamStats(sensor: Sensor, samples: readonly Sample[], c: FluxConditions): StreamStats {
  const empty: StreamStats = {
    current: sensor.value,
    slope: null,
    r2: null,
    flux: null,
    fluxUnit: fluxDisplayUnit(sensor.id, c.fluxUnit),
    min: null,
    max: null,
    mean: null,
    stdDev: null,
  };
  if (sensor.kind === 'flux') return { ...empty, ...fluxFit(sensor, samples, c) };
  const stats = seriesStats(samples.map((s) => s.v));
  if (!stats) return empty;
  if (sensor.kind === 'sng') return { ...empty, mean: stats.mean };
  return { ...empty, min: stats.min, max: stats.max, mean: stats.mean, stdDev: samples.length >= 2 ? stats.stdDev : null };
}

/** In multi mode with more than one selected stream: each selected visible stream, its flux from its whole series. */
export function multiStreamEntries(
  visible: readonly Sensor[],
  mode: ChartModeName,
  multiIds: readonly StreamId[],
  series: Readonly<Record<StreamId, readonly Sample[]>>,
  c: FluxConditions,
): MultiStreamEntry[] | null {
  if (mode !== 'multi' || multiIds.length <= 1) return null;
  return multiIds.flatMap((id) => {
    const sensor = visible.find((s) => s.id === id);
    if (!sensor) return [];
    const fit = sensor.kind === 'flux' ? fluxFit(sensor, series[id] ?? [], c) : null;
    return [
      {
        sensor,
        current: sensor.value,
        flux: fit?.flux ?? null,
        fluxUnit: fit?.fluxUnit ?? fluxDisplayUnit(id, c.fluxUnit),
      },
    ];
  });
}

/** A number with fixed decimals; a missing one is "—". */
export function formatStat(v: number | null | undefined, decimals: number): string {
  return v == null || !Number.isFinite(v) ? '—' : v.toFixed(decimals);
}

/** Flux shows 1 decimal in grams, 4 in moles. */
export function fluxDecimals(unit: FluxUnit): number {
  return unit === 'g/m²/d' ? 1 : 4;
}
