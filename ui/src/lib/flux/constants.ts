import type { StreamId } from './types';

export const DEFAULT_PRESSURE_PA = 101325;
export const DEFAULT_TEMPERATURE_K = 293.15;
/** Cycle length (s) shown for a fixed-mode instrument that reports none. */
export const CYCLE_DURATION = 180;
/** Number of latest samples in the live charts' "window" view. */
export const WINDOW_SIZE = 120;

export const LICOR_GAS_DIM: StreamId = '53aa';
export const LICOR_TEMP_DIM: StreamId = '53ac';
/** Cell temperature (°C) below which the LI-COR analyser is still warming up. */
export const LICOR_MIN_CELL_TEMP = 50;

/** Pressure streams by preference: chamber, air, LI-COR. */
export const PRESSURE_UUIDS: readonly StreamId[] = ['53b0', '53a7', '53ad'];
/** Temperature streams by preference: chamber, air, LI-COR cell. */
export const TEMP_UUIDS: readonly StreamId[] = ['53b1', '53a9', '53ac'];
/** Order in which flux streams are listed and chosen. */
export const FLUX_PRIORITY: readonly StreamId[] = ['53aa', '53ae', '53d2', '53a4', '53f0', '53af'];

/** Universal gas constant, J·mol⁻¹·K⁻¹. */
export const GAS_CONSTANT = 8.314462618;
/** R × 10⁶: the 10⁶ turns ppm into a mole fraction. */
export const FLUX_DIVISOR = GAS_CONSTANT * 1e6;
export const SECONDS_PER_DAY = 86400;
