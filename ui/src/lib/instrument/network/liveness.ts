// The liveness watch of newer firmware: a connection that stays silent is probed, and given up after two misses.
import { WS_LIVENESS_TIMEOUT_MS, WsCommand } from './commands';
import type { WsLink } from './socket';

export const LIVENESS_PERIOD_MS = 4000;
const MISSES_TO_DROP = 2;

/**
 * Every 4000 ms after the previous check: a message within the last 4000 ms clears the misses; otherwise a
 * `SystemStatus` probe waits up to 4000 ms and a reply clears the misses while silence adds one. At two misses
 * `onDead` runs. Answers the function that stops the watch.
 *
 * "Within the last 4000 ms" is "since the timer of this check was set": silence is measured by the timer alone,
 * never by the time of day, which a time sync can set back by hours.
 */
export function startLivenessWatch(link: WsLink, onDead: () => void): () => void {
  let misses = 0;
  let timer: ReturnType<typeof setTimeout> | null = null;
  let stopped = false;
  let seen = link.messagesReceived;

  const schedule = () => {
    seen = link.messagesReceived;
    timer = setTimeout(check, LIVENESS_PERIOD_MS);
  };

  const check = async () => {
    timer = null;
    if (stopped || !link.isOpen) return;
    if (link.messagesReceived !== seen) {
      misses = 0;
    } else {
      const reply = await link.exchange({ c: WsCommand.SystemStatus }, WS_LIVENESS_TIMEOUT_MS);
      if (stopped) return;
      misses = reply ? 0 : misses + 1;
      if (misses >= MISSES_TO_DROP) {
        stopped = true;
        onDead();
        return;
      }
    }
    schedule();
  };

  schedule();
  return () => {
    stopped = true;
    if (timer !== null) clearTimeout(timer);
    timer = null;
  };
}
