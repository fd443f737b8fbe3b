// Keeps trying to reconnect the instrument or the chamber after a link drops, and tells the overlay.
import { useStore, type ReconnectTarget } from './store';

export const INSTRUMENT_NOT_READY = 'instrument not ready (no firmware version)';
const RETRY_WAIT_MS = 1000;

interface Loop {
  active: boolean;
  abort: boolean;
  abortHook: (() => void) | null;
  /** Ends the loop's current wait, an attempt or the pause between two, when an abort comes. */
  wakeUp: (() => void) | null;
}

const loops: Record<ReconnectTarget, Loop> = {
  instrument: { active: false, abort: false, abortHook: null, wakeUp: null },
  chamber: { active: false, abort: false, abortHook: null, wakeUp: null },
};

export function isInstrumentNotReady(error: unknown): boolean {
  return error instanceof Error && error.message === INSTRUMENT_NOT_READY;
}

export function isReconnecting(target: ReconnectTarget): boolean {
  return loops[target].active;
}

/**
 * The pause before the next attempt. An abort ends it at once, as it ends an attempt: the loop is over when
 * the press that aborted it is, and a start right after it is not taken for the old loop and ignored.
 */
function retryWait(loop: Loop): Promise<void> {
  // An abort that came as the attempt failed was seen by no wait.
  if (loop.abort) return Promise.resolve();
  return new Promise<void>((resolve) => {
    const timer = setTimeout(done, RETRY_WAIT_MS);
    function done() {
      clearTimeout(timer);
      loop.wakeUp = null;
      resolve();
    }
    loop.wakeUp = done;
  });
}

/**
 * Retries `connect` every second until it succeeds or the operator gives up. One loop per target: a second
 * start while one runs is ignored. Give up ends the loop at once, even while a connect attempt hangs; an attempt
 * that succeeds after Give up is handed to `discardLate` so the link it opened is closed again.
 */
export async function startReconnect(
  target: ReconnectTarget,
  name: string,
  connect: () => Promise<unknown>,
  abortHook?: () => void,
  discardLate?: () => Promise<unknown> | void,
): Promise<void> {
  const loop = loops[target];
  if (loop.active) return;
  loop.active = true;
  loop.abort = false;
  loop.abortHook = abortHook ?? null;
  useStore.getState().beginReconnect(target, name);
  try {
    while (!loop.abort) {
      const aborted = new Promise<'aborted'>((resolve) => (loop.wakeUp = () => resolve('aborted')));
      const attempt = connect().then(
        () => 'ok' as const,
        () => 'failed' as const,
      );
      const outcome = await Promise.race([attempt, aborted]);
      loop.wakeUp = null;
      if (outcome === 'ok') break;
      if (outcome === 'aborted') {
        // The attempt may still finish: a late success must not leave a link open behind the operator's back.
        void attempt.then((late) => (late === 'ok' ? discardLate?.() : undefined));
        break;
      }
      await retryWait(loop);
    }
  } finally {
    loop.active = false;
    loop.abortHook = null;
    loop.wakeUp = null;
    useStore.getState().endReconnect(target);
  }
}

export function abortReconnect(target: ReconnectTarget) {
  const loop = loops[target];
  loop.abort = true;
  loop.abortHook?.();
  loop.wakeUp?.();
}
