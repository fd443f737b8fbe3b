import { isLicorCold } from '@/lib/flux';
import { MFC_BADFLOW_THRESHOLD, MFC_FLOW_DIM, type Sensor } from '@/lib/store';

export interface LiveWarnings {
  lowFlow: boolean;
  licorCold: boolean;
}

/** Low flow through the chamber, and the LI-COR analyser still warming up. */
export function liveWarnings(sensors: readonly Sensor[], mfcBadFlow: number): LiveWarnings {
  return {
    lowFlow: mfcBadFlow >= MFC_BADFLOW_THRESHOLD && sensors.some((s) => s.id === MFC_FLOW_DIM),
    licorCold: isLicorCold(sensors),
  };
}
