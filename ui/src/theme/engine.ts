import { create } from 'zustand';
import type { ThemeSetting } from '@/lib/settings';
import { themes, type Theme, type ThemeName } from './themes';

/**
 * The style engine's state: with adaptive themes on, the theme follows the system's light or dark
 * scheme; off, the selected theme holds.
 */
export interface ThemeEngineState {
  adaptive: boolean;
  selected: ThemeName;
  systemScheme: ThemeName;
  setAdaptive: (adaptive: boolean) => void;
  setTheme: (name: ThemeName) => void;
  setSystemScheme: (scheme: ThemeName) => void;
}

const DARK_QUERY = '(prefers-color-scheme: dark)';

function systemSchemeNow(): ThemeName {
  if (typeof window === 'undefined' || typeof window.matchMedia !== 'function') return 'light';
  return window.matchMedia(DARK_QUERY).matches ? 'dark' : 'light';
}

export const useThemeEngine = create<ThemeEngineState>()((set) => ({
  adaptive: true,
  selected: 'light',
  systemScheme: systemSchemeNow(),
  setAdaptive: (adaptive) => set({ adaptive }),
  setTheme: (selected) => set({ selected }),
  setSystemScheme: (systemScheme) => set({ systemScheme }),
}));

// Follow the system's scheme for the page's whole life.
if (typeof window !== 'undefined' && typeof window.matchMedia === 'function') {
  const query = window.matchMedia(DARK_QUERY);
  query.addEventListener?.('change', (e) => useThemeEngine.getState().setSystemScheme(e.matches ? 'dark' : 'light'));
}

export function currentThemeName(s: Pick<ThemeEngineState, 'adaptive' | 'selected' | 'systemScheme'>): ThemeName {
  return s.adaptive ? s.systemScheme : s.selected;
}

/** "system" turns adaptive themes on; "light" or "dark" turns them off and selects that theme. */
export function applyThemeSetting(setting: ThemeSetting): void {
  const engine = useThemeEngine.getState();
  if (setting === 'system') {
    engine.setAdaptive(true);
  } else {
    engine.setAdaptive(false);
    engine.setTheme(setting);
  }
}

/** The current theme record; components re-render when it changes. */
export function useTheme(): Theme {
  return themes[useThemeEngine(currentThemeName)];
}
