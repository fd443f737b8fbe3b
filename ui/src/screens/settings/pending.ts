import type { PendingSettings, Settings } from '@/lib/settings';

/** Each saved setting with the pending copy that shadows it. */
const PAIRS: ReadonlyArray<readonly [keyof Settings, keyof PendingSettings]> = [
  ['language', 'pendingLanguage'],
  ['theme', 'pendingTheme'],
  ['fluxUnit', 'pendingFluxUnit'],
  ['coordinateFormat', 'pendingCoordinateFormat'],
  ['co2GssLimit', 'pendingCo2GssLimit'],
  ['co2LicorLimit', 'pendingCo2LicorLimit'],
  ['co2VaisalaLimit', 'pendingCo2VaisalaLimit'],
];

/** Whether at least one pending value differs from its saved value (what enables Save). */
export function hasPendingChanges(s: Settings & PendingSettings): boolean {
  return PAIRS.some(([saved, pending]) => s[saved] !== s[pending]);
}
