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

function mean(values: readonly number[]): number {
  let sum = 0;
  for (const v of values) sum += v;
  return sum / values.length;
}

/** Stored chamber pressures (hPa) as one value in Pa. */
export function meanPressurePa(valuesHpa: readonly number[] | null | undefined): number {
  return valuesHpa && valuesHpa.length > 0 ? mean(valuesHpa) * 100 : DEFAULT_PRESSURE_PA;
}

/** Stored chamber temperatures (°C) as one value in K. */
export function meanTemperatureK(valuesC: readonly number[] | null | undefined): number {
  return valuesC && valuesC.length > 0 ? mean(valuesC) + KELVIN_OFFSET : DEFAULT_TEMPERATURE_K;
}
