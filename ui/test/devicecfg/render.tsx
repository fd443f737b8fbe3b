// The device screens in a memory router with the string tables, the tour layer, the snackbar and the confirm
// dialog, the route guard of the root layout, and a database on the node build of SQLite.
import { render } from '@testing-library/react';
import { StrictMode, type ReactNode } from 'react';
import { I18nextProvider } from 'react-i18next';
import { createMemoryRouter, Outlet, RouterProvider } from 'react-router';
import { OnboardingProvider } from '@/onboarding';
import { i18n } from '@/i18n';
import { useStore, type InstrumentInfo, type Sensor } from '@/lib/store';
import { ConfirmDialog, Snackbar } from '@/shell';
import { useRouteGuard } from '@/shell/rootEffects';
import { freshStorage } from '../db/helpers';

export const instrument = (patch: Partial<InstrumentInfo> = {}): InstrumentInfo => ({
  name: 'TARN-0042',
  model: 'TARN',
  fwVersion: '0.9.0',
  batteryPct: 12.4,
  operatingMode: 0,
  samplingPoint: 'P-01',
  connection: 'ble',
  rssi: -58,
  address: 'C4:5B:BE:12:03:7F',
  uptime: 0,
  ...patch,
});

export const sensor = (id: string, patch: Partial<Sensor> = {}): Sensor => ({
  id, name: `S ${id}`, unit: 'PPM', value: 1, status: 'ok', trend: null, desc: '', kind: 'flux', ...patch,
});

export function resetAll() {
  freshStorage();
  localStorage.clear();
  useStore.setState(useStore.getInitialState(), true);
}

function Layout() {
  useRouteGuard();
  return (
    <>
      <Outlet />
      <Snackbar />
      <ConfirmDialog />
    </>
  );
}

/** Renders `screen` at `path` (strict mode: effects run twice, as in development). */
export function renderAt(path: string, screen: ReactNode, wrap: (ui: ReactNode) => ReactNode = (ui) => ui) {
  const router = createMemoryRouter(
    [
      {
        path: '/',
        element: <Layout />,
        children: [
          { index: true, element: <p>connect screen</p> },
          { path: 'device', element: path === '/device' ? screen : <p>device screen</p> },
          { path: 'device-config', element: path === '/device-config' ? screen : <p>config screen</p> },
          { path: 'device-maintenance', element: path === '/device-maintenance' ? screen : <p>maintenance screen</p> },
          { path: 'live', element: <p>live screen</p> },
        ],
      },
    ],
    { initialEntries: path === '/device' ? [path] : ['/device', path], initialIndex: path === '/device' ? 0 : 1 },
  );
  const view = render(
    <StrictMode>
      <I18nextProvider i18n={i18n}>
        <OnboardingProvider>{wrap(<RouterProvider router={router} />)}</OnboardingProvider>
      </I18nextProvider>
    </StrictMode>,
  );
  return { ...view, path: () => router.state.location.pathname };
}
