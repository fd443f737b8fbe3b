// One operation at a time on a device: connecting, downloading, uploading, disconnecting, forgetting. Its flag
// is set before the operation's first wait, so a second press within the same host round trip (a double click,
// or a second button pressed before the screen redraws) finds it set and starts nothing: a second session or link
// to the same device would end the first one's, or undo what it did.
import { useStore } from './index';

export interface OperationFlag {
  isSet(): boolean;
  set(on: boolean): void;
}

/** The eTrex handheld's operations; the GPS card and the Campaign screen disable their buttons while it is set. */
export const etrexOperation: OperationFlag = {
  isSet: () => useStore.getState().gpsConnecting,
  set: (on) => useStore.getState().setGpsConnecting(on),
};

/** The GLO receiver's operations; the GLO card disables its buttons while it is set. */
export const gloOperation: OperationFlag = {
  isSet: () => useStore.getState().gloConnecting,
  set: (on) => useStore.getState().setGloConnecting(on),
};

/**
 * Connecting the instrument, over either link; the Connect screen disables its rows and buttons while it is
 * set. The links set it themselves before their first wait, since the reconnect controller connects too.
 */
export const instrumentOperation: OperationFlag = {
  isSet: () => useStore.getState().connecting,
  set: (on) => useStore.getState().setConnecting(on),
};

/** Connecting the accumulation chamber; set by the chamber link before its first wait. */
export const chamberOperation: OperationFlag = {
  isSet: () => useStore.getState().chamberConnecting,
  set: (on) => useStore.getState().setChamberConnecting(on),
};

let firmwareUpdating = false;

/**
 * A firmware update of the instrument, a board or the chamber: one at a time, since a second upload to the same
 * device would interleave its chunks with the first's. The screen disables its buttons by the update's phase.
 */
export const firmwareOperation: OperationFlag = {
  isSet: () => firmwareUpdating,
  set: (on) => {
    firmwareUpdating = on;
  },
};

/** Runs `operation` holding `flag`; answers `refused` at once, running nothing, while another operation holds it. */
export async function runExclusive<T, R>(flag: OperationFlag, refused: R, operation: () => Promise<T>): Promise<T | R> {
  if (flag.isSet()) return refused;
  flag.set(true);
  try {
    return await operation();
  } finally {
    flag.set(false);
  }
}

/**
 * A press handler that does nothing while an operation holds `flag`: the press started nothing, so it has
 * nothing to report either (no "failed", no "done").
 */
export function whenIdle<A extends unknown[], T>(flag: OperationFlag, press: (...args: A) => T): (...args: A) => T | undefined {
  return (...args) => (flag.isSet() ? undefined : press(...args));
}
