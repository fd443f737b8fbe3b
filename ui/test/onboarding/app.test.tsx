// The tours inside the real application frame: the root layout's tour layer, the top bar's help button and the
// Settings screen's reset.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { ReactNode } from 'react';
import { act, cleanup, fireEvent, render, screen, within } from '@testing-library/react';
import { createMemoryRouter, RouterProvider } from 'react-router';
import { useOnboardingStore } from '@/lib/settings';
import { buildRoutes, routeModules } from '@/router';
import { ShellServicesContext, type ShellServices } from '@/shell';
import { AUTO_START_DELAY_MS, TOURS } from '@/onboarding';
import { freshStorage } from '../db/helpers';
import { resetAll } from '../settings-screen/render';
import { card, cardTitle, installLayout, layout, ring, tourState } from './harness';

vi.mock('@/lib/db', async (importOriginal) => ({
  ...(await importOriginal<typeof import('@/lib/db')>()),
  MigrationGate: ({ children }: { children: ReactNode }) => children,
}));

const services: ShellServices = { endChamber: async () => {}, refreshDetectedVexels: async () => {} };

function startApp(path: string) {
  const router = createMemoryRouter(buildRoutes(routeModules), { initialEntries: [path] });
  render(
    <ShellServicesContext.Provider value={services}>
      <RouterProvider router={router} />
    </ShellServicesContext.Provider>,
  );
  return router;
}

const advance = (ms: number) => act(() => void vi.advanceTimersByTime(ms));
const helpButton = () => within(screen.getByTestId('top-bar')).queryByTestId('tour-help');

beforeEach(() => {
  freshStorage();
  resetAll();
  installLayout();
  vi.useFakeTimers();
});
afterEach(() => {
  cleanup();
  vi.useRealTimers();
  vi.restoreAllMocks();
});

describe('tours in the application', () => {
  it('the Connect screen starts its tour on the first visit and rings its hero', () => {
    layout.set('connect.hero', { x: 12, y: 70, width: 500, height: 200 });
    startApp('/');
    expect(card()).toBeNull();
    advance(AUTO_START_DELAY_MS);
    expect(cardTitle()).toBe('Welcome to Sluice');
    // Kept clear of the 52-pixel top bar.
    expect(ring()!.style.top).toBe('64px');
  });

  it('every step of the Settings tour finds its area on the real screen', () => {
    layout.set('settings.nav', { x: 12, y: 140, width: 500, height: 180 });
    layout.set('settings.content', { x: 12, y: 330, width: 500, height: 300 });
    useOnboardingStore.setState({ seen: { settings: TOURS.settings.version } });
    startApp('/settings');
    fireEvent.click(helpButton()!);
    expect(ring()!.style.top).toBe('134px');
    fireEvent.click(within(card()!).getByRole('button', { name: 'Next' }));
    expect(cardTitle()).toBe('Edit & save');
    expect(ring()!.style.top).toBe('324px');
  });

  it('the top bar offers the help button only where a tour exists', () => {
    const router = startApp('/archive');
    expect(helpButton()).not.toBeNull();
    act(() => void router.navigate('/campaign/7'));
    expect(helpButton()).toBeNull();
    act(() => void router.navigate('/settings'));
    expect(helpButton()).not.toBeNull();
  });

  it('"Reset" in Settings makes seen tours start again on their next visit, without Save', () => {
    useOnboardingStore.setState({ seen: { connect: 1, archive: 1, settings: 1 } });
    const router = startApp('/settings');
    advance(2000);
    expect(tourState().activeTour).toBeNull();
    fireEvent.click(screen.getByRole('button', { name: 'Reset' }));
    expect(screen.getByTestId('snackbar').textContent).toBe('Walkthroughs reset — they will show again on each screen.');
    // Not on the screen already open: only a visit starts a tour.
    advance(2000);
    expect(tourState().activeTour).toBeNull();

    act(() => void router.navigate('/archive'));
    advance(AUTO_START_DELAY_MS);
    expect(tourState().activeTour).toBe('archive');
  });
});
