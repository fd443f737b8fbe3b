// A small application for the tours: the tour layer inside a memory router, the help button, and screens made
// of marked areas whose rectangles the test lays out (the page engine lays out nothing by itself).
import { render, screen } from '@testing-library/react';
import { I18nextProvider } from 'react-i18next';
import { createMemoryRouter, Outlet, RouterProvider } from 'react-router';
import { vi } from 'vitest';
import { CoachmarkTarget, ScreenLayout, type TourRect } from '@/components';
import { i18n } from '@/i18n';
import { useOnboardingStore } from '@/lib/settings';
import { useStore } from '@/lib/store';
import { OnboardingHelpButton, OnboardingProvider } from '@/onboarding';
import { SettingsScreen } from '@/screens/settings';
import { Snackbar } from '@/shell';

/** Rectangles by tour-target id (and "scroller" for the screen's scroll container), in window coordinates. */
export const layout = new Map<string, TourRect>();

const ZERO = { x: 0, y: 0, width: 0, height: 0 };
function rectOf(r: TourRect): DOMRect {
  return { ...r, left: r.x, top: r.y, right: r.x + r.width, bottom: r.y + r.height, toJSON: () => r } as DOMRect;
}

/** Every element answers the rectangle laid out for it; unlisted ones are empty. */
export function installLayout() {
  layout.clear();
  return vi.spyOn(HTMLElement.prototype, 'getBoundingClientRect').mockImplementation(function (this: HTMLElement) {
    const id = this.dataset.coachmark ?? (this.dataset.screen === 'scroll' ? 'scroller' : undefined);
    return rectOf((id && layout.get(id)) || ZERO);
  });
}

function MarkedScreen({ ids }: { ids: string[] }) {
  return (
    <ScreenLayout>
      {ids.map((id) => (
        <CoachmarkTarget key={id} id={id}>
          {id}
        </CoachmarkTarget>
      ))}
    </ScreenLayout>
  );
}

function Layout() {
  return (
    <OnboardingProvider>
      <OnboardingHelpButton />
      <Outlet />
      <Snackbar />
    </OnboardingProvider>
  );
}

export function resetTours() {
  localStorage.clear();
  useOnboardingStore.setState(useOnboardingStore.getInitialState(), true);
  useStore.setState(useStore.getInitialState(), true);
  void i18n.changeLanguage('en');
}

/** The harness at `path`; `connectIds` replaces the Connect screen's marked areas. */
export function startAt(path: string, connectIds = ['connect.hero', 'connect.tabs', 'connect.discovery']) {
  const router = createMemoryRouter(
    [
      {
        path: '/',
        element: <Layout />,
        children: [
          { index: true, element: <MarkedScreen ids={connectIds} /> },
          { path: 'archive', element: <MarkedScreen ids={['archive.import', 'archive.filters', 'archive.list']} /> },
          { path: 'campaigns', element: <MarkedScreen ids={[]} /> },
          { path: 'settings', element: <SettingsScreen /> },
          { path: 'campaign/:id', element: <MarkedScreen ids={[]} /> },
        ],
      },
    ],
    { initialEntries: [path] },
  );
  const view = render(
    <I18nextProvider i18n={i18n}>
      <RouterProvider router={router} />
    </I18nextProvider>,
  );
  return { router, ...view, path: () => router.state.location.pathname };
}

export const card = () => screen.queryByTestId('coachmark-card');
export const ring = () => screen.queryByTestId('coachmark-ring') as HTMLElement | null;
export const cardButtons = () => Array.from(card()!.querySelectorAll('button')).map((b) => b.textContent);
export const cardTitle = () => card()!.querySelector('#coachmark-title')!.textContent;
export const tourState = () => {
  const { activeTour, stepIndex, seen } = useOnboardingStore.getState();
  return { activeTour, stepIndex, seen };
};
