// What a running acquisition keeps going beside the instrument link: positions in portable mode and keep-awake.
// They end with the acquisition's stop, and also when the instrument is gone for good (disconnected, or its
// reconnect given up), so no position lands in the series afterwards and the computer may sleep again.
import { isReconnecting } from '../reconnect';
import { useStore } from '../store';
import { deactivateKeepAwake } from './keepAwake';
import { stopGeoAcquisition } from './positions';

export const ACQUISITION_KEEP_AWAKE_TAG = 'sluice-acquisition';

/** Stops the positions and releases keep-awake; does nothing when neither runs. */
export async function endAcquisitionEffects(): Promise<void> {
  stopGeoAcquisition();
  await deactivateKeepAwake(ACQUISITION_KEEP_AWAKE_TAG).catch(() => undefined);
}

/**
 * Called when a start of the instrument's reconnect loop returns: a loop that ended without the instrument was
 * given up. A start that found a loop already running returns at once, while that loop still tries.
 */
export function endAcquisitionEffectsIfGivenUp(): Promise<void> {
  if (useStore.getState().instrument || isReconnecting('instrument')) return Promise.resolve();
  return endAcquisitionEffects();
}
