import { DEFAULT_PRESSURE_PA, DEFAULT_TEMPERATURE_K } from './constants';
import { hasValue } from './types';

const KELVIN_OFFSET = 273.15;
/** Readings below this are hectopascals whatever their unit says. */
const HPA_CEILING = 2000;
/** Readings below this are degrees Celsius. */
const CELSIUS_CEILING = 200;

/** One live pressure reading in Pa. */
export function resolvePressurePa(value: number | null | undefined, unit?: string | null): number {
  if (!hasValue(value)) return DEFAULT_PRESSURE_PA;
  if (unit != null && unit.trim().toLowerCase() === 'kpa') return value * 1000;
  if (unit === 'hPa' || value < HPA_CEILING) return value * 100;
  return value;
}

/** One live temperature reading in K. */
export function resolveTemperatureK(value: number | null | undefined): number {
  if (!hasValue(value)) return DEFAULT_TEMPERATURE_K;
  return value < CELSIUS_CEILING ? value + KELVIN_OFFSET : value;
}

/**
 * Stored chamber readings: a saved record may hold null where a reading was not a number (JSON writes NaN and
 * ±Infinity so), and a backup brings them back as they stand.
 */
type StoredReadings = readonly (number | null)[] | null | undefined;

/**
 * The mean of the readings that are values, or null when none is: a missing reading is never counted. Every
 * mean of chamber readings, stored or live, is this one.
 */
export function meanOfReadings(values: StoredReadings): number | null {
  let sum = 0;
  let count = 0;
  for (const v of values ?? []) {
    if (!hasValue(v)) continue;
    sum += v;
    count++;
  }
  return count > 0 ? sum / count : null;
}

/** Stored chamber pressures (hPa) as one value in Pa. */
export function meanPressurePa(valuesHpa: StoredReadings): number {
  const mean = meanOfReadings(valuesHpa);
  return mean === null ? DEFAULT_PRESSURE_PA : mean * 100;
}

/** Stored chamber temperatures (°C) as one value in K. */
export function meanTemperatureK(valuesC: StoredReadings): number {
  const mean = meanOfReadings(valuesC);
  return mean === null ? DEFAULT_TEMPERATURE_K : mean + KELVIN_OFFSET;
}
