import type { SettingsSection } from '@/lib/settings';

export interface SectionEntry {
  id: SettingsSection;
  icon: string;
  titleKey: string;
}

/** The sections in the order of the navigation list. */
export const SECTIONS: readonly SectionEntry[] = [
  { id: 'general', icon: 'settings', titleKey: 'settings.general.title' },
  { id: 'units', icon: 'bar-chart-2', titleKey: 'settings.units.title' },
  { id: 'sensorLimits', icon: 'alert-triangle', titleKey: 'settings.sensorLimits.title' },
  { id: 'about', icon: 'info', titleKey: 'settings.about.title' },
];
