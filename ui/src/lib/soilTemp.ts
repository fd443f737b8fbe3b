// A soil temperature typed by the operator replaces the chamber temperature in the flux.
import { withKey } from './keyed/textKeyed';
import { meanOfReadings } from './flux/conditions';
import { TEMP_UUIDS } from './flux/constants';
import type { Dimension, Sample, StreamId } from './types';

export const EXT_TEMP_DIM_ID: StreamId = 'ext-temp';
export const DEFAULT_TEMP_C = 20;

// Optional sign, digits, at most one decimal separator followed by digits: "18,4", "-3", "21.25".
const STRICT_DECIMAL = /^[+-]?\d+(?:\.\d+)?$/;
const MIN_SOIL_TEMP_C = -50;
const MAX_SOIL_TEMP_C = 100;

/**
 * The typed temperature in °C, or null. Only a plain decimal within the range a soil probe reads is taken:
 * hexadecimal, exponents and absurd values (−273.15 °C would divide the flux by zero kelvin) are refused.
 */
export function parseSoilTemp(text: string): number | null {
  const normalized = text.trim().replace(',', '.');
  if (!STRICT_DECIMAL.test(normalized)) return null;
  const value = Number(normalized);
  return Number.isFinite(value) && value >= MIN_SOIL_TEMP_C && value <= MAX_SOIL_TEMP_C ? value : null;
}

/** The first chamber temperature stream (in `TEMP_UUIDS` order) among the ids, or null. */
export function resolveChamberTempId(ids: readonly StreamId[]): StreamId | null {
  return TEMP_UUIDS.find((id) => ids.includes(id)) ?? null;
}

/**
 * The mean of the series' readings, or null for a missing or empty series or one without a reading: a reading
 * stored as null (or a live NaN) is a lost one, not one of 0 °C.
 */
export function meanSeriesC(samples: readonly Sample[] | null | undefined): number | null {
  return meanOfReadings(samples?.map((s) => s.v));
}

export interface SoilTempTexts {
  refSuffix: string;
  streamName: string;
}

/** Adds (or replaces) the typed soil temperature as the "ext-temp" stream and the chamber temperature. */
export function applyManualSoilTemp(
  dimensions: readonly Dimension[],
  data: Readonly<Record<StreamId, Sample[]>>,
  tempC: number,
  texts: SoilTempTexts,
): { dimensions: Dimension[]; data: Record<StreamId, Sample[]>; acTemperatures: number[] } {
  let nextDimensions = [...dimensions];
  if (!dimensions.some((d) => d.id === EXT_TEMP_DIM_ID)) {
    const chamberId = resolveChamberTempId(dimensions.map((d) => d.id));
    nextDimensions = dimensions.map((d) =>
      d.id === chamberId ? { ...d, name: `${d.name} ${texts.refSuffix}` } : d,
    );
    nextDimensions.push({ id: EXT_TEMP_DIM_ID, name: texts.streamName, unit: '°C', kind: 'rec' });
  }
  return {
    dimensions: nextDimensions,
    data: withKey(data, EXT_TEMP_DIM_ID, [{ t: 0, v: tempC }]),
    acTemperatures: [tempC],
  };
}
