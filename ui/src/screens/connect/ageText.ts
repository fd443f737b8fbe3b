// How long ago a recent instrument was connected, in the largest whole unit that fits.

const SECOND_MS = 1000;
const MINUTE_MS = 60_000;
const HOUR_MS = 3_600_000;
const DAY_MS = 86_400_000;

/** Rounds to the nearest whole number, halves up. */
const roundHalfUp = (x: number) => Math.floor(x + 0.5);

/** "42s", "5m", "3h", "2d" for `now − connectedAt`; drawn with the screen, never refreshed on a timer. */
export function recentAgeText(connectedAt: number, now: number = Date.now()): string {
  const n = now - connectedAt;
  if (n < MINUTE_MS) return `${roundHalfUp(n / SECOND_MS)}s`;
  if (n < HOUR_MS) return `${roundHalfUp(n / MINUTE_MS)}m`;
  if (n < DAY_MS) return `${roundHalfUp(n / HOUR_MS)}h`;
  return `${roundHalfUp(n / DAY_MS)}d`;
}
