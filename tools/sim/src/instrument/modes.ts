// Sensor-mode codes as the instrument reports them.
import { versionGte } from '../codec/bytes.js';

export const MODE = {
  unknown: 0, paused: 1, warmUp: 2, startCleaning: 3, acquiring: 4, endCleaning: 5, dataWrite: 6,
  initPump: 7, calibrateGSS: 8, stopPump: 9, startAcquisition: 10, liveData: 11,
} as const;

export type ModeName = keyof typeof MODE;

export const MODE_NAME: Record<number, ModeName> = Object.fromEntries(
  Object.entries(MODE).map(([k, v]) => [v, k as ModeName]),
) as Record<number, ModeName>;

/** The code a firmware sends for a mode: before 0.5.0 an acquisition reports itself as 10. */
export function modeCode(mode: ModeName, fw: string): number {
  if (mode === 'acquiring' && !versionGte(fw, '0.5.0')) return 10;
  return MODE[mode];
}

export function isFree(mode: ModeName): boolean {
  return mode === 'paused' || mode === 'liveData';
}
