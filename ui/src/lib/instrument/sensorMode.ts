// The instrument's sensor mode: codes as the instrument sends them, names as the store keeps them.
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
