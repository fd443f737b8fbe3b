import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { ReactNode } from 'react';
import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { createBrowserRouter, RouterProvider } from 'react-router';
import { i18n } from '@/i18n';
import { useSettingsStore } from '@/lib/settings';
import { useStore } from '@/lib/store';
import { useUpdaterStore } from '@/lib/updater';
import { buildRoutes, routeModules, routePathOf } from '@/router';
import { ShellServicesContext, useGoBack, type ShellServices } from '@/shell';
import { useThemeEngine } from '@/theme';
import { installFakeHost, removeFakeHost, settle } from '../support/fakeHost';
import { instrument, recordUnsavedSample, resetStores } from '../shell/helpers';
import { freshStorage } from '../db/helpers';

// The start-up gate belongs to the database and is tested there; here it lets the shell through at once.
vi.mock('@/lib/db', async (importOriginal) => ({
  ...(await importOriginal<typeof import('@/lib/db')>()),
  MigrationGate: ({ children }: { children: ReactNode }) => children,
}));

let services: ShellServices & { refreshDetectedVexels: ReturnType<typeof vi.fn> };

/** The application's own route table in a browser router, started at `path`. */
function startApp(path: string, modules = routeModules) {
  window.history.replaceState(null, '', path);
  const router = createBrowserRouter(buildRoutes(modules));
  const view = render(
    <ShellServicesContext.Provider value={services}>
      <RouterProvider router={router} />
    </ShellServicesContext.Provider>,
  );
  return { router, ...view, path: () => router.state.location.pathname };
}

beforeEach(() => {
  // The live screen's save dialog reads the campaigns; the database runs on the node build of SQLite.
  freshStorage();
  resetStores();
  services = { endChamber: vi.fn(async () => {}), refreshDetectedVexels: vi.fn(async () => {}) };
});
afterEach(() => {
  cleanup();
  removeFakeHost();
  vi.useRealTimers();
  vi.restoreAllMocks();
  useSettingsStore.setState({ language: 'en', theme: 'system' });
});

describe('file routes', () => {
  it.each([
    ['./routes/index.tsx', '/'],
    ['./routes/device-config.tsx', '/device-config'],
    ['./routes/campaign/[id].tsx', '/campaign/:id'],
    ['./routes/campaign-navigate/[id].tsx', '/campaign-navigate/:id'],
    ['./routes/campaign/index.tsx', '/campaign'],
    ['./routes/_layout.tsx', null],
  ])('%s → %j', (file, path) => {
    expect(routePathOf(file)).toBe(path);
  });

  it('the twelve screens and the layout exist as files', () => {
    expect(Object.keys(routeModules).map(routePathOf).sort()).toEqual(
      [
        '/',
        '/archive',
        '/campaign-navigate/:id',
        '/campaign-new',
        '/campaign/:id',
        '/campaigns',
        '/device',
        '/device-config',
        '/device-maintenance',
        '/live',
        '/review/:id',
        '/settings',
        null,
      ].sort(),
    );
  });

  it.each([
    ['/', 'Connect a flux chamber instrument', false],
    ['/device', 'FC042', true],
    ['/device-config', 'Device Configuration', true],
    ['/device-maintenance', 'Maintenance', true],
    ['/campaigns', 'Campaigns', false],
    ['/campaign-new', 'New campaign', false],
    ['/campaign-navigate/7', 'Next point', false],
    ['/archive', 'Acquisitions', false],
    ['/settings', 'Settings', false],
  ])('%s shows its screen inside the shell', (path, title, connected) => {
    if (connected) useStore.getState().connect(instrument());
    const app = startApp(path);
    expect(app.path()).toBe(path);
    expect(screen.getByRole('heading', { level: 2 }).textContent).toBe(title);
    // The application's name is the page's first heading, whatever the screen.
    expect(document.querySelector('h1')?.textContent).toBe('Sluice');
    expect(screen.getByTestId('bottom-bar')).toBeTruthy();
  });

  it('/campaign/7 of no campaign shows its screen inside the shell, only a dash', () => {
    const app = startApp('/campaign/7');
    expect(app.path()).toBe('/campaign/7');
    expect(screen.getByText('—')).toBeTruthy();
    expect(screen.getByTestId('bottom-bar')).toBeTruthy();
  });

  it('an unknown path goes to the start screen', () => {
    const app = startApp('/nowhere');
    expect(app.path()).toBe('/');
  });
});

describe('route guard', () => {
  it.each<[string, boolean, boolean, string]>([
    ['/', false, false, '/'],
    ['/', false, true, '/'],
    ['/', true, false, '/device'],
    ['/', true, true, '/device'],
    ['/device', false, false, '/'],
    ['/device', false, true, '/'],
    ['/device', true, false, '/device'],
    ['/live', false, false, '/'],
    ['/live', false, true, '/live'],
    ['/live', true, false, '/live'],
    ['/live', true, true, '/live'],
    ['/archive', false, false, '/archive'],
    ['/archive', true, false, '/archive'],
    // The guard leaves the configuration screen alone; the screen itself leaves without an instrument.
    ['/device-config', false, false, '/'],
    ['/campaign/7', true, true, '/campaign/7'],
  ])('%s, connected %s, unsaved %s → %s', (path, connected, unsaved, expected) => {
    if (connected) useStore.getState().connect(instrument());
    if (unsaved) recordUnsavedSample();
    const app = startApp(path);
    expect(app.path()).toBe(expected);
  });

  it('a redirect replaces the entry instead of adding one', () => {
    useStore.getState().connect(instrument());
    startApp('/');
    expect((window.history.state as { idx: number }).idx).toBe(0);
  });

  it('connecting on "/" goes to "/device"; disconnecting there returns to "/"', () => {
    const app = startApp('/');
    act(() => useStore.getState().connect(instrument()));
    expect(app.path()).toBe('/device');
    act(() => useStore.getState().disconnect());
    expect(app.path()).toBe('/');
  });

  it('unsaved work on "/live" stays after a disconnect, and leaves once it is saved', () => {
    useStore.getState().connect(instrument());
    const app = startApp('/live');
    act(() => recordUnsavedSample());
    act(() => useStore.getState().disconnectInstrumentSoft());
    expect(app.path()).toBe('/live');
    act(() => useStore.getState().setSaveModalDone());
    expect(app.path()).toBe('/');
  });

  it('navigating to "/device" or "/live" without an instrument is replaced by "/"', () => {
    const app = startApp('/archive');
    act(() => void app.router.navigate('/device'));
    expect(app.path()).toBe('/');
    act(() => void app.router.navigate('/live'));
    expect(app.path()).toBe('/');
  });
});

describe('update check at start', () => {
  const spyOnCheck = () => {
    const check = vi.fn(async () => {});
    useUpdaterStore.setState({ check });
    return check;
  };

  it('runs once, 4000 ms after start, inside the desktop host', async () => {
    vi.useFakeTimers();
    installFakeHost();
    const check = spyOnCheck();
    startApp('/archive');
    act(() => void vi.advanceTimersByTime(3999));
    expect(check).not.toHaveBeenCalled();
    act(() => void vi.advanceTimersByTime(1));
    expect(check).toHaveBeenCalledTimes(1);
    // Navigation and store changes start no further check.
    act(() => useStore.getState().connect(instrument()));
    act(() => void vi.advanceTimersByTime(60_000));
    expect(check).toHaveBeenCalledTimes(1);
  });

  it('never runs outside the desktop host', () => {
    vi.useFakeTimers();
    const check = spyOnCheck();
    startApp('/archive');
    act(() => void vi.advanceTimersByTime(10_000));
    expect(check).not.toHaveBeenCalled();
  });

  it('never runs after the layout went away', () => {
    vi.useFakeTimers();
    installFakeHost();
    const check = spyOnCheck();
    const app = startApp('/archive');
    act(() => void vi.advanceTimersByTime(2000));
    app.unmount();
    act(() => void vi.advanceTimersByTime(10_000));
    expect(check).not.toHaveBeenCalled();
  });
});

describe('language, theme and boards', () => {
  it('the saved language applies at start and switches every visible text when it changes', async () => {
    useSettingsStore.setState({ language: 'it' });
    startApp('/settings');
    await act(() => settle());
    expect(i18n.language).toBe('it');
    expect(screen.getByRole('heading', { level: 2 }).textContent).toBe('Impostazioni');
    await act(async () => {
      useSettingsStore.setState({ language: 'en' });
      await settle();
    });
    expect(screen.getByRole('heading', { level: 2 }).textContent).toBe('Settings');
    expect(screen.getByRole('tab', { name: /Archive/ })).toBeTruthy();
  });

  it.each([
    ['light', false, 'light'],
    ['dark', false, 'dark'],
    ['system', true, null],
  ] as const)('theme %s: adaptive %s', (setting, adaptive, selected) => {
    useSettingsStore.setState({ theme: setting });
    startApp('/settings');
    expect(useThemeEngine.getState().adaptive).toBe(adaptive);
    if (selected) expect(useThemeEngine.getState().selected).toBe(selected);
  });

  it('"system" follows a later change of the system scheme', () => {
    useSettingsStore.setState({ theme: 'system' });
    startApp('/settings');
    act(() => useThemeEngine.getState().setSystemScheme('dark'));
    expect(document.documentElement.style.getPropertyValue('--sluice-bg')).toBe('#0e1116');
    act(() => useThemeEngine.getState().setSystemScheme('light'));
    expect(document.documentElement.style.getPropertyValue('--sluice-bg')).toBe('#f5f3ee');
  });

  it('boards are refreshed each time an instrument becomes connected, and a failure is ignored', async () => {
    services.refreshDetectedVexels.mockRejectedValueOnce(new Error('no boards'));
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    startApp('/archive');
    expect(services.refreshDetectedVexels).not.toHaveBeenCalled();
    act(() => useStore.getState().connect(instrument()));
    await act(() => settle());
    expect(services.refreshDetectedVexels).toHaveBeenCalledTimes(1);
    expect(warn).toHaveBeenCalled();
    act(() => useStore.getState().updateInstrument({ batteryPct: 12 }));
    expect(services.refreshDetectedVexels).toHaveBeenCalledTimes(1);
    act(() => useStore.getState().disconnect());
    act(() => useStore.getState().connect(instrument()));
    expect(services.refreshDetectedVexels).toHaveBeenCalledTimes(2);
  });
});

describe('useGoBack', () => {
  function BackButton() {
    const goBack = useGoBack('/campaigns');
    return <button onClick={goBack}>back</button>;
  }
  const withBack = { ...routeModules, './routes/campaign/[id].tsx': { default: BackButton } };

  it('with a step to go back to, goes back', () => {
    const app = startApp('/archive', withBack);
    act(() => void app.router.navigate('/campaign/7'));
    fireEvent.click(screen.getByRole('button', { name: 'back' }));
    expect(app.path()).toBe('/archive');
  });

  it('opened directly, replaces the screen with the fallback', () => {
    const app = startApp('/campaign/7', withBack);
    fireEvent.click(screen.getByRole('button', { name: 'back' }));
    expect(app.path()).toBe('/campaigns');
    expect((window.history.state as { idx: number }).idx).toBe(0);
  });
});
