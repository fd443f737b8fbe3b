// What the root layout keeps in step with the stores: language, theme, the update check, the route guard and
// the board refresh on connect.
import { useEffect } from 'react';
import { useLocation, useNavigate } from 'react-router';
import { i18n } from '@/i18n';
import { deviceGuardRedirect } from '@/lib/gates/routeGuard';
import { useSettingsStore } from '@/lib/settings';
import { selectHasUnsavedAcquisition, useStore } from '@/lib/store';
import { isUpdaterAvailable, useUpdaterStore } from '@/lib/updater';
import { applyThemeSetting, useTheme } from '@/theme';
import type { ShellServices } from './services';

export const UPDATE_CHECK_DELAY_MS = 4000;

export function useLanguage() {
  const language = useSettingsStore((s) => s.language);
  useEffect(() => {
    void i18n.changeLanguage(language);
  }, [language]);
}

export function useThemeSetting() {
  const setting = useSettingsStore((s) => s.theme);
  useEffect(() => applyThemeSetting(setting), [setting]);
  const theme = useTheme();
  // Page-wide colours, for what is drawn outside the components (the page background, the start-up gate).
  useEffect(() => {
    const root = document.documentElement.style;
    root.setProperty('--sluice-bg', theme.colors.bg);
    root.setProperty('--sluice-accent', theme.accent);
    root.setProperty('--sluice-err', theme.colors.err);
    root.setProperty('color-scheme', theme.name);
    document.body.style.background = theme.colors.bg;
  }, [theme]);
}

/** One check, 4000 ms after start, inside the desktop host only; cancelled if the layout goes away first. */
export function useUpdateCheckAtStart() {
  useEffect(() => {
    if (!isUpdaterAvailable()) return;
    const timer = setTimeout(() => void useUpdaterStore.getState().check(), UPDATE_CHECK_DELAY_MS);
    return () => clearTimeout(timer);
  }, []);
}

export function useRouteGuard() {
  const { pathname } = useLocation();
  const navigate = useNavigate();
  const connected = useStore((s) => s.instrument !== null);
  const unsaved = useStore(selectHasUnsavedAcquisition);
  useEffect(() => {
    const to = deviceGuardRedirect(pathname, connected, unsaved);
    if (to !== null) void navigate(to, { replace: true });
  }, [pathname, connected, unsaved, navigate]);
}

/** Refreshes the detected sensor boards whenever an instrument becomes connected; a failure is only logged. */
export function useBoardRefreshOnConnect(services: Pick<ShellServices, 'refreshDetectedVexels'>) {
  const connected = useStore((s) => s.instrument !== null);
  useEffect(() => {
    if (!connected) return;
    services.refreshDetectedVexels().catch((error: unknown) => console.warn('[shell] board refresh failed:', error));
  }, [connected, services]);
}
