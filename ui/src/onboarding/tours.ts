// The guided tours: one per screen key, each a sequence of steps pointing at a marked area of its screen.

export type Placement = 'bottom' | 'top';

export interface TourStep {
  targetId: string;
  titleKey: string;
  bodyKey: string;
  /** Carried for the screens' sake; the overlay always docks the card at the bottom. */
  placement: Placement;
}

export interface Tour {
  /** A tour whose version is above the stored `seen` entry counts as unseen. */
  version: number;
  steps: readonly TourStep[];
}

export type ScreenKey = 'connect' | 'device' | 'live' | 'campaigns' | 'archive' | 'settings';

const step = (targetId: string, placement: Placement): TourStep => ({
  targetId,
  titleKey: `onboarding.${targetId}.title`,
  bodyKey: `onboarding.${targetId}.body`,
  placement,
});

export const TOURS: Record<ScreenKey, Tour> = {
  connect: { version: 1, steps: [step('connect.hero', 'bottom'), step('connect.tabs', 'bottom'), step('connect.discovery', 'top')] },
  device: { version: 1, steps: [step('device.hero', 'bottom'), step('device.acquisition', 'bottom'), step('device.sensors', 'top')] },
  live: { version: 1, steps: [step('live.controls', 'bottom'), step('live.chart', 'bottom'), step('live.stats', 'top')] },
  campaigns: { version: 1, steps: [step('campaigns.header', 'bottom'), step('campaigns.list', 'top')] },
  archive: {
    version: 1,
    steps: [step('archive.import', 'bottom'), step('archive.filters', 'bottom'), step('archive.list', 'top')],
  },
  settings: { version: 1, steps: [step('settings.nav', 'bottom'), step('settings.content', 'top')] },
};

const SCREEN_BY_PATH: Readonly<Record<string, ScreenKey>> = {
  '/': 'connect',
  '/device': 'device',
  '/live': 'live',
  '/campaigns': 'campaigns',
  '/archive': 'archive',
  '/settings': 'settings',
};

/** The screen key of a route path; every other path (a campaign, a review) has none. */
export function routeToScreenKey(path: string): ScreenKey | null {
  return Object.hasOwn(SCREEN_BY_PATH, path) ? SCREEN_BY_PATH[path] : null;
}

/** The tour of a screen key, or null for an unknown key or none. */
export function tourOf(key: string | null): Tour | null {
  return key !== null && Object.hasOwn(TOURS, key) ? TOURS[key as ScreenKey] : null;
}

/** Whether the tour of `key` still counts as unseen against the stored versions. */
export function isUnseen(key: ScreenKey, seen: Readonly<Record<string, number>>): boolean {
  return (seen[key] ?? 0) < TOURS[key].version;
}
