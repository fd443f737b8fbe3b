import { FLUX_DIVISOR, SECONDS_PER_DAY } from './constants';
import { getMolarMass } from './molarMass';
import type { FluxUnit, StreamId } from './types';

export const FLUX_UNIT_MOL: FluxUnit = 'mol/m²/d';
export const FLUX_UNIT_G: FluxUnit = 'g/m²/d';

/**
 * Flux of a concentration slope (ppm/s) in a chamber of height `hc` (m) at `pressurePa` and
 * `temperatureK`, by the ideal-gas law. In mol·m⁻²·d⁻¹, or g·m⁻²·d⁻¹ when asked and the gas has a
 * molar mass; without one the molar flux comes back unchanged.
 */
export function computeFlux(
  slope: number,
  hc: number,
  pressurePa: number,
  temperatureK: number,
  molarMass: number | null | undefined,
  unit: FluxUnit = FLUX_UNIT_MOL,
): number {
  const molar = (SECONDS_PER_DAY * pressurePa * hc * slope) / (FLUX_DIVISOR * temperatureK);
  return unit === FLUX_UNIT_G && molarMass != null ? molar * molarMass : molar;
}

export function fluxUnitLabel(unit: string): string {
  return unit === FLUX_UNIT_G ? 'g·m⁻²·d⁻¹' : 'mol·m⁻²·d⁻¹';
}

/** The unit a stream's flux is actually shown in: grams only when the gas has a molar mass. */
export function fluxDisplayUnit(id: StreamId, unit: string): FluxUnit {
  return unit === FLUX_UNIT_G && getMolarMass(id) !== null ? FLUX_UNIT_G : FLUX_UNIT_MOL;
}
