// The Connect screen under the root layout's route guard, in a memory router, with the string tables,
// the tour layer and the shell's snackbar.
import { render } from '@testing-library/react';
import { I18nextProvider } from 'react-i18next';
import { createMemoryRouter, Outlet, RouterProvider } from 'react-router';
import { OnboardingProvider } from '@/onboarding';
import { i18n } from '@/i18n';
import { useStore } from '@/lib/store';
import { ConnectScreen } from '@/screens/connect';
import { Snackbar } from '@/shell';
import { useRouteGuard } from '@/shell/rootEffects';
import { freshStorage } from '../db/helpers';

function GuardedLayout() {
  useRouteGuard();
  return (
    <>
      <Outlet />
      <Snackbar />
    </>
  );
}

export function resetStore() {
  localStorage.clear();
  useStore.setState(useStore.getInitialState(), true);
}

export function renderConnect() {
  // The next-point banner under the hero reads the campaigns: an empty database on the node build of SQLite.
  freshStorage();
  const router = createMemoryRouter(
    [
      {
        path: '/',
        element: <GuardedLayout />,
        children: [
          { index: true, element: <ConnectScreen /> },
          { path: 'device', element: <p>device screen</p> },
        ],
      },
    ],
    { initialEntries: ['/'] },
  );
  const view = render(
    <I18nextProvider i18n={i18n}>
      <OnboardingProvider>
        <RouterProvider router={router} />
      </OnboardingProvider>
    </I18nextProvider>,
  );
  return { ...view, path: () => router.state.location.pathname, navigate: (to: string) => router.navigate(to) };
}
