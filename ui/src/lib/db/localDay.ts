/**
 * Local calendar days. A day runs from its local midnight to the next local midnight, so it lasts 23 or 25
 * hours on the days the clocks change. Where a midnight does not exist, the day starts at its first instant.
 */
export function startOfLocalDay(ms: number): number {
  const d = new Date(ms);
  return new Date(d.getFullYear(), d.getMonth(), d.getDate()).getTime();
}

/** The first instant of the local day after the one that holds `ms`. */
export function nextLocalMidnight(ms: number): number {
  const d = new Date(ms);
  return new Date(d.getFullYear(), d.getMonth(), d.getDate() + 1).getTime();
}
