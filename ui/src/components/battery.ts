import type { Theme } from '@/theme';

const EMPTY_V = 10.8;
const FULL_V = 15.0;

/** Battery voltage as a 0..1 level; null for no reading (0 V). */
export function batteryLevel(voltage: number | null | undefined): number | null {
  if (voltage == null || voltage === 0 || Number.isNaN(voltage)) return null;
  const level = (voltage - EMPTY_V) / (FULL_V - EMPTY_V);
  return Math.min(1, Math.max(0, level));
}

export function batteryColor(theme: Theme, level: number | null): string {
  if (level === null) return theme.colors.textMuted;
  if (level < 0.3) return theme.colors.err;
  if (level < 0.7) return theme.colors.warn;
  return theme.colors.textMuted;
}
