// The live sensor monitor: the instrument streams its sensors without acquiring (sensor mode "liveData").
import { versionGte } from '../gates/firmware';
import { useStore } from '../store';
import type { InstrumentInfo } from '../store/types';
import { wsToggleSensorMonitor } from './network';

export const SENSOR_MONITOR_BLE_UNAVAILABLE = 'the sensor monitor switch over Bluetooth LE is not available yet';

/** A TARN from firmware 0.7.0 offers the monitor. */
export function canUseSensorMonitor(instrument: InstrumentInfo | null): boolean {
  return instrument !== null && instrument.model === 'TARN' && versionGte(instrument.fwVersion, 0, 7, 0);
}

/** Switches the monitor over the instrument's link; false when the instrument does not offer it. */
export async function toggleSensorMonitor(): Promise<boolean> {
  const instrument = useStore.getState().instrument;
  if (!canUseSensorMonitor(instrument)) return false;
  if (instrument!.connection === 'wifi') return wsToggleSensorMonitor();
  // The acknowledged management commands over Bluetooth LE come with their own module.
  throw new Error(SENSOR_MONITOR_BLE_UNAVAILABLE);
}
