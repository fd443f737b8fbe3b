// The bottom bar's tab table and the rules for which tab is active or disabled.

export interface TabSpec {
  key: string;
  labelKey: string;
  icon: string;
  route: string;
  needsInstrument: boolean;
}

export interface Tab extends TabSpec {
  active: boolean;
  disabled: boolean;
}

const CONNECT: TabSpec = { key: 'connect', labelKey: 'nav.connect', icon: 'bluetooth', route: '/', needsInstrument: false };
const DEVICE: TabSpec = { key: 'device', labelKey: 'nav.device', icon: 'cpu', route: '/device', needsInstrument: false };
const OTHERS: readonly TabSpec[] = [
  { key: 'live', labelKey: 'nav.live', icon: 'activity', route: '/live', needsInstrument: true },
  { key: 'campaigns', labelKey: 'nav.campaigns', icon: 'map', route: '/campaigns', needsInstrument: false },
  { key: 'archive', labelKey: 'nav.archive', icon: 'archive', route: '/archive', needsInstrument: false },
  { key: 'settings', labelKey: 'nav.settings', icon: 'settings', route: '/settings', needsInstrument: false },
];

/** The tabs in display order for the current connection, unsaved state and route path. */
export function bottomTabs(connected: boolean, unsaved: boolean, path: string): Tab[] {
  return [connected ? DEVICE : CONNECT, ...OTHERS].map((tab) => ({
    ...tab,
    // Exact match only: "/campaign/7" is under no tab.
    active: path === tab.route,
    // The Live tab stays open while an unsaved acquisition can still be seen and saved.
    disabled: tab.needsInstrument && !connected && !(tab.key === 'live' && unsaved),
  }));
}
