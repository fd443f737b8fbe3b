import { act, cleanup, fireEvent, render, screen, waitFor } from '@testing-library/react';
import { I18nextProvider } from 'react-i18next';
import { afterEach, beforeEach, expect, test, vi } from 'vitest';
import { i18n } from '@/i18n';
import { installFakeHost, removeFakeHost, settle, type FakeHost } from '../support/fakeHost';

// The GLO card over the real GLO service. The host's links as the host keeps them: a connect stops the link
// that runs, whose "disconnected" comes from its own thread once it notices, after the new link's "connected".
let host: FakeHost;
let snackbars: string[];
/** The "disconnected" of each link a connect stopped, sent when the test says its thread noticed. */
let stoppedLinkEnds: Array<() => void>;

const GGA = '$GPGGA,123519,4530.1234,N,01215.5678,E,1,08,0.9,545.4,M,46.9,M,,*48';
const receiver = { mac: 'AA:BB:CC:DD:EE:01', name: 'Garmin GLO 2' };

beforeEach(() => {
  vi.resetModules();
  localStorage.clear();
  host = installFakeHost();
  stoppedLinkEnds = [];
  let linkOpen = false;
  host.answer('glo_connect', async () => {
    if (linkOpen) stoppedLinkEnds.push(() => host.emit('glo://state', { state: 'disconnected' }));
    linkOpen = true;
    host.emit('glo://state', { state: 'connected' });
  });
});
afterEach(() => {
  cleanup();
  removeFakeHost();
});

async function card(remembered: boolean) {
  // Loaded with the host in place: the GLO's support is fixed when its module loads.
  const glo = await import('@/lib/glo');
  const { GloCard } = await import('@/screens/device/GloCard');
  const { useStore } = await import('@/lib/store');
  snackbars = [];
  useStore.subscribe((s, before) => {
    if (s.snackbar && s.snackbar !== before.snackbar) snackbars.push(s.snackbar.message);
  });
  if (remembered) useStore.getState().setGloSavedDevice(receiver);
  else useStore.getState().addGloDevice(receiver);
  render(<I18nextProvider i18n={i18n}><GloCard glo={glo} /></I18nextProvider>);
  return useStore;
}

test.each([
  ['a double click on a found receiver', false, () => [screen.getByTestId('glo-device-row'), screen.getByTestId('glo-device-row')]],
  ['Connect, then Forget, on the remembered receiver', true, () => [screen.getByText('Connect'), screen.getByText('Forget')]],
])('%s connects it once; it stays connected, remembered, and its fixes are kept', async (_what, remembered, presses) => {
  const useStore = await card(remembered);
  // Both presses land before the card redraws with its buttons disabled.
  const [first, second] = presses();
  fireEvent.click(first!);
  fireEvent.click(second!);
  await waitFor(() => expect(useStore.getState().gloConnecting).toBe(false));
  await settle();
  act(() => stoppedLinkEnds.forEach((end) => end()));
  expect(host.commands().filter((c) => c.startsWith('glo_'))).toEqual(['glo_stop_discovery', 'glo_connect']);
  act(() => host.emit('glo://line', { line: GGA }));
  expect(useStore.getState()).toMatchObject({
    gloConnected: true, gloLastFix: { alt: 545.4 }, gloError: null, gloSavedDevice: receiver,
  });
  expect(snackbars).toEqual([]);
});
