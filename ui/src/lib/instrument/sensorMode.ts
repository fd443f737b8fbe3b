// The instrument's sensor mode: codes as the instrument sends them, names as the store keeps them, and the one
// way either link puts a new mode into the store.
import { useStore } from '../store';
import type { SensorModeName } from '../store/types';

/** Names by code; any other code is "unknown". */
export const SENSOR_MODES: readonly SensorModeName[] = [
  'unknown',
  'paused',
  'warmUp',
  'startCleaning',
  'acquiring',
  'endCleaning',
  'dataWrite',
  'initPump',
  'calibrateGSS',
  'stopPump',
  'startAcquisition',
  'liveData',
];

const LEGACY_ACQUIRING_CODE = 10;

/**
 * The mode a code stands for. Over Bluetooth LE, firmware below 0.5.0 reports a running acquisition as 10;
 * the network link passes `legacy` false and code 10 keeps its own meaning there.
 */
export function sensorModeFromCode(code: number | null | undefined, legacy = false): SensorModeName {
  if (code == null || !Number.isInteger(code)) return 'unknown';
  if (legacy && code === LEGACY_ACQUIRING_CODE) return 'acquiring';
  return SENSOR_MODES[code] ?? 'unknown';
}

/** A busy mode is a cycle the instrument runs on its own; paused and live data are free, unknown is neither. */
export function isBusyMode(mode: SensorModeName): boolean {
  return mode !== 'paused' && mode !== 'liveData' && mode !== 'unknown';
}

/**
 * Whether `mode` is a new cycle of the instrument after `previous`, the last mode it was known in (null when
 * none is known yet): a busy mode after a free one or none. An unknown mode tells nothing of the cycle.
 */
export function beginsNewCycle(previous: SensorModeName | null, mode: SensorModeName): boolean {
  return isBusyMode(mode) && (previous === null || !isBusyMode(previous));
}

/**
 * Puts the instrument's mode into the store; answers whether it changed. With `newSeries` (a new cycle of an
 * instrument in fixed mode over Bluetooth LE) a new series starts first. The network link passes false: its
 * modes never reset the series.
 */
export function applySensorMode(mode: SensorModeName, newSeries: boolean): boolean {
  const store = useStore.getState();
  const previous = store.sensorMode;
  if (newSeries) store.resetAcquisition();
  store.setSensorMode(mode);
  return mode !== previous;
}
