// The pending start or stop that the header shows while the instrument has not yet followed a request.
import { useEffect } from 'react';
import { guardUnsavedThenStart, startAcquisition, stopAcquisition } from '@/lib/instrument/acquisition';
import { canControlSensors, useStore, type SensorModeName } from '@/lib/store';

export type PendingTransitionName = 'starting' | 'stopping';

/** A pending transition the instrument never follows is dropped after this long, so the controls never lock. */
export const PENDING_TRANSITION_TIMEOUT_MS = 15000;

/** What stays pending once the instrument reports `mode`. */
export function pendingAfterMode(
  pending: PendingTransitionName | null,
  mode: SensorModeName,
): PendingTransitionName | null {
  if (pending === 'stopping' && mode !== 'acquiring') return null;
  // The cycle has begun once the mode is neither controllable nor unknown.
  if (pending === 'starting' && !canControlSensors(mode) && mode !== 'unknown') return null;
  return pending;
}

/** Clears the pending transition only when it is still `kind` (a newer request is left alone). */
function clearPending(kind: PendingTransitionName) {
  const s = useStore.getState();
  if (s.acquisitionPendingTransition === kind) s.setAcquisitionPendingTransition(null);
}

/** Start, after the unsaved-acquisition guard; a refused or failed start clears "starting" at once. */
export function requestStart() {
  guardUnsavedThenStart(async () => {
    useStore.getState().setAcquisitionPendingTransition('starting');
    const started = await startAcquisition().catch(() => false);
    if (!started) clearPending('starting');
  });
}

/** Stop; a refused or failed stop clears "stopping" at once. */
export async function requestStop() {
  useStore.getState().setAcquisitionPendingTransition('stopping');
  const stopped = await stopAcquisition().catch(() => false);
  if (!stopped) clearPending('stopping');
}

/** Applies the mode rules whenever the mode or the pending transition changes, and the time bound. */
export function usePendingTransitionRules() {
  const mode = useStore((s) => s.sensorMode);
  const pending = useStore((s) => s.acquisitionPendingTransition);

  useEffect(() => {
    if (pending && pendingAfterMode(pending, mode) === null) clearPending(pending);
  }, [mode, pending]);

  useEffect(() => {
    if (!pending) return;
    const timer = setTimeout(() => clearPending(pending), PENDING_TRANSITION_TIMEOUT_MS);
    return () => clearTimeout(timer);
  }, [pending]);
}
