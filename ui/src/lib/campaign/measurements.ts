import { computeFlux, getMolarMass, meanPressurePa, meanTemperatureK, type FluxUnit } from '@/lib/flux';
import type { Acquisition, StreamId } from '@/lib/types';

/** One mappable flux value: an acquisition's flux at its position. */
export interface FluxMeasurement {
  /** the acquisition's id in decimal, or "" when it has none */
  id: string;
  lat: number;
  lon: number;
  /** the flux in the chosen unit */
  value: number;
  /** the acquisition's sampling point */
  label: string;
  /** "#" and six hexadecimal digits, where a caller adds it */
  color?: string;
}

/** A gas stream whose flux can be mapped. */
export interface FluxStreamEntry {
  id: StreamId;
  name: string;
  unit: string;
}

type FluxInputs = Pick<Acquisition, 'regressions' | 'acHeight' | 'acPressures' | 'acTemperatures'>;
type MeasuredAcquisition = FluxInputs &
  Pick<Acquisition, 'latitude' | 'longitude' | 'samplingPoint'> & { id?: number | null };

/** The flux streams with a molar mass among the acquisitions, in order of first appearance, named as there. */
export function availableFluxParams(acquisitions: readonly Pick<Acquisition, 'dimensions'>[]): FluxStreamEntry[] {
  const seen = new Set<StreamId>();
  const entries: FluxStreamEntry[] = [];
  for (const acquisition of acquisitions) {
    for (const d of acquisition.dimensions) {
      if (d.kind !== 'flux' || getMolarMass(d.id) === null || seen.has(d.id)) continue;
      seen.add(d.id);
      entries.push({ id: d.id, name: d.name, unit: d.unit });
    }
  }
  return entries;
}

/**
 * The acquisition's flux for one stream from its saved regression and chamber readings, or null when it has no
 * regression for that stream. A regression that does not give a finite number (a slope lost as null in the
 * saved JSON, a missing chamber height) counts as none rather than as a flux of 0 or NaN.
 */
export function acquisitionFlux(acquisition: FluxInputs, streamId: StreamId, unit: FluxUnit): number | null {
  const regressions = acquisition.regressions ?? {};
  const regression = Object.hasOwn(regressions, streamId) ? regressions[streamId] : null;
  if (!regression || typeof regression.slope !== 'number') return null;
  const flux = computeFlux(
    regression.slope,
    acquisition.acHeight,
    meanPressurePa(acquisition.acPressures),
    meanTemperatureK(acquisition.acTemperatures),
    getMolarMass(streamId),
    unit,
  );
  return Number.isFinite(flux) ? flux : null;
}

/**
 * Whether an acquisition has a position to map: not 0, 0 (none recorded), and a place on the Earth at all (a
 * damaged or foreign record may hold NULL, NaN or 1e9, which would break the map and the statistics alike).
 */
function hasPosition(lat: unknown, lon: unknown): boolean {
  if (typeof lat !== 'number' || typeof lon !== 'number') return false;
  if (!Number.isFinite(lat) || !Number.isFinite(lon) || Math.abs(lat) > 90 || Math.abs(lon) > 180) return false;
  return !(lat === 0 && lon === 0);
}

/** The campaign's mappable values of one stream, in acquisition order; no flux or no position is skipped. */
export function campaignMeasurements(
  acquisitions: readonly MeasuredAcquisition[],
  streamId: StreamId,
  unit: FluxUnit,
): FluxMeasurement[] {
  const measurements: FluxMeasurement[] = [];
  for (const a of acquisitions) {
    if (!hasPosition(a.latitude, a.longitude)) continue;
    const value = acquisitionFlux(a, streamId, unit);
    if (value === null) continue;
    measurements.push({
      id: a.id == null ? '' : String(a.id),
      lat: a.latitude,
      lon: a.longitude,
      value,
      label: a.samplingPoint,
    });
  }
  return measurements;
}
