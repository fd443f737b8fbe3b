/** "up {h}h {m}m", or "up {m}m" under an hour; empty for no uptime. These words are not translated. */
export function uptimeText(seconds: number): string {
  if (!(seconds > 0)) return '';
  const h = Math.floor(seconds / 3600);
  const m = Math.floor((seconds % 3600) / 60);
  return h > 0 ? `up ${h}h ${m}m` : `up ${m}m`;
}
