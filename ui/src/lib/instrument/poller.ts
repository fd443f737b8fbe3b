// A repeating poll that never overlaps itself: a tick that comes while the previous run still waits for its
// reads is skipped. (Reads queued behind a held GATT lock would otherwise complete in a burst of near-duplicate
// samples.)

export const POLL_INTERVAL_MS = 5000;

/** Runs `run` every `intervalMs`; answers the function that stops it. */
export function startPolling(run: () => Promise<void>, intervalMs = POLL_INTERVAL_MS): () => void {
  let busy = false;
  const timer = setInterval(() => {
    if (busy) return;
    busy = true;
    run()
      .catch(() => undefined)
      .finally(() => {
        busy = false;
      });
  }, intervalMs);
  return () => clearInterval(timer);
}
