import type { ReactElement } from 'react';
import { render } from '@testing-library/react';
import { createMemoryRouter, RouterProvider, useLocation } from 'react-router';
import '@/i18n';
import { useStore, type InstrumentInfo, type Peripheral } from '@/lib/store';
import { useUpdaterStore } from '@/lib/updater';

export function resetStores() {
  localStorage.clear();
  useStore.setState(useStore.getInitialState(), true);
  useUpdaterStore.getState().reset();
}

export const instrument = (patch: Partial<InstrumentInfo> = {}): InstrumentInfo => ({
  name: 'FC042',
  model: 'TARN',
  fwVersion: '0.9.1',
  batteryPct: 13.2,
  operatingMode: 0,
  samplingPoint: 'P7',
  connection: 'ble',
  rssi: -60,
  address: 'AA:BB:CC:DD:EE:FF',
  uptime: 10,
  ...patch,
});

export const chamber = (patch: Partial<Peripheral> = {}): Peripheral => ({
  kind: 'chamber',
  id: '11:22:33:44:55:66',
  name: 'Chamber 3',
  connected: true,
  rssi: -70,
  ...patch,
});

/** An unsaved acquisition: one sample recorded and not saved. */
export function recordUnsavedSample() {
  useStore.setState({ acquisitionSaved: false, acquisitionSeries: { '53a4': [{ t: 0.5, v: 410 }] } });
}

function PathProbe() {
  return <output data-testid="path">{useLocation().pathname}</output>;
}

/** Renders an element at `path` of a memory router, with the current path readable from the probe. */
export function renderAt(element: ReactElement, path = '/') {
  const router = createMemoryRouter(
    [{ path: '*', element: <>{element}<PathProbe /></> }],
    { initialEntries: [path] },
  );
  return { router, ...render(<RouterProvider router={router} />) };
}
