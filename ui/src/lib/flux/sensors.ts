import { FLUX_PRIORITY, LICOR_GAS_DIM, LICOR_MIN_CELL_TEMP, LICOR_TEMP_DIM } from './constants';
import { hasValue, type FluxSensor } from './types';

/** The flux streams, those of `FLUX_PRIORITY` first in its order, the others after as they came. */
export function orderFluxSensors<T extends FluxSensor>(sensors: readonly T[]): T[] {
  const rank = (s: T) => {
    const i = FLUX_PRIORITY.indexOf(s.id);
    return i < 0 ? FLUX_PRIORITY.length : i;
  };
  // Array.prototype.sort is stable, so unlisted streams keep their order.
  return sensors.filter((s) => s.kind === 'flux').sort((a, b) => rank(a) - rank(b));
}

/** The LI-COR analyser is present and its cell is still below working temperature. */
export function isLicorCold(sensors: readonly FluxSensor[]): boolean {
  if (!sensors.some((s) => s.id === LICOR_GAS_DIM)) return false;
  const cell = sensors.find((s) => s.id === LICOR_TEMP_DIM);
  return cell !== undefined && hasValue(cell.value) && cell.value < LICOR_MIN_CELL_TEMP;
}
