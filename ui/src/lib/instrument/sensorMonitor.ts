// The live sensor monitor: the instrument streams its sensors without acquiring (sensor mode "liveData").
import { versionGte } from '../gates/firmware';
import { useStore } from '../store';
import type { InstrumentInfo } from '../store/types';
import { bleToggleSensorMonitor } from './management';
import { wsToggleSensorMonitor } from './network';

/** A TARN from firmware 0.7.0 offers the monitor. */
export function canUseSensorMonitor(instrument: InstrumentInfo | null): boolean {
  return instrument !== null && instrument.model === 'TARN' && versionGte(instrument.fwVersion, 0, 7, 0);
}

/**
 * Switches the monitor over the instrument's link; answers whether the instrument acknowledged the switch, and
 * false when the instrument does not offer it. Whether the monitor runs shows in the sensor mode.
 */
export async function toggleSensorMonitor(): Promise<boolean> {
  const instrument = useStore.getState().instrument;
  if (!instrument || !canUseSensorMonitor(instrument)) return false;
  if (instrument.connection === 'wifi') return wsToggleSensorMonitor();
  return bleToggleSensorMonitor(instrument.address, instrument.fwVersion);
}
