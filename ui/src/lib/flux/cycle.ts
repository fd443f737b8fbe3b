/**
 * Length of one fixed-mode cycle: the instrument warms up, cleans, acquires and cleans again.
 * Null when the sum is not above 0.
 */
export function cycleDurationFromConfig(
  warmUpSec: number,
  cleaningSec: number,
  acquisitionSec: number,
): number | null {
  const total = warmUpSec + 2 * cleaningSec + acquisitionSec;
  return total > 0 ? total : null;
}

/** "m:ss" for a number of seconds (minutes unpadded). */
export function formatTime(seconds: number): string {
  const whole = Math.max(0, Math.floor(seconds));
  const minutes = Math.floor(whole / 60);
  const rest = whole % 60;
  return `${minutes}:${String(rest).padStart(2, '0')}`;
}
