import { cleanup, fireEvent, render, screen, waitFor } from '@testing-library/react';
import { I18nextProvider } from 'react-i18next';
import { afterAll, afterEach, beforeEach, expect, test } from 'vitest';
import { i18n } from '@/i18n';
import { useStore } from '@/lib/store';
import { GpsCard } from '@/screens/gps/GpsCard';
import { installFakeHost, removeFakeHost, settle, type FakeHost } from '../support/fakeHost';

// The card with the real eTrex service: presses that come faster than one host round trip start one session.
const host: FakeHost = installFakeHost();
let refusePairing: (() => void) | undefined;
beforeEach(() => {
  localStorage.clear();
  useStore.setState(useStore.getInitialState(), true);
  window.__SLUICE_INTERNALS__ = host;
  host.calls.splice(0);
  refusePairing = undefined;
  host.answer('ble_pair', () => new Promise((_resolve, reject) => (refusePairing = () => reject(new Error('pairing failed (status 19)')))));
});
afterEach(() => cleanup());
afterAll(() => removeFakeHost());

const saved = { id: 'AA:00:00:00:00:09', name: 'eTrex 32x', rssi: null };
const row = () => screen.getAllByTestId('gps-scan-row')[0]!;

test.each([
  ['a double press on a scan row', () => [row(), row()]],
  ['Download, then Reconnect', () => [screen.getByText('Download'), screen.getByText('Reconnect')]],
  ['Reconnect, then Download', () => [screen.getByText('Reconnect'), screen.getByText('Download')]],
  ['a scan row, then Download', () => [row(), screen.getByText('Download')]],
])('%s starts one session', async (_what, presses) => {
  useStore.getState().setGpsSavedDevice(saved);
  useStore.setState({ gpsScanResults: [{ id: 'AA:02', name: 'GPSMAP 66s', rssi: -60 }] });
  render(<I18nextProvider i18n={i18n}><GpsCard /></I18nextProvider>);
  // Both elements are taken before the first press: the second press comes before the card redraws.
  const [first, second] = presses();
  fireEvent.click(first!);
  fireEvent.click(second!);
  await waitFor(() => expect(refusePairing).toBeDefined());
  await settle();
  expect(host.commands().filter((c) => c === 'ble_pair')).toHaveLength(1);
  refusePairing!();
  await waitFor(() => expect(useStore.getState().gpsConnecting).toBe(false));
  expect(host.commands().filter((c) => c === 'ble_pair')).toHaveLength(1);
});

test.each([
  ['Download', 'eTrex SE'],
  ['Reconnect', 'eTrex 32x'],
])('%s pressed while Forget runs does nothing: the handheld stays forgotten, and only "eTrex forgotten" is said', async (press, name) => {
  const handheld = { id: 'AA:00:00:00:00:09', name, rssi: null };
  useStore.getState().setGpsSavedDevice(handheld);
  localStorage.setItem('etrex.savedDevice', JSON.stringify({ id: handheld.id, name }));
  let unbond: (() => void) | undefined;
  host.answer('ble_remove_bond', () => new Promise<void>((resolve) => (unbond = resolve)));
  host.answer('ble_pair', () => null);
  let downloaded: (() => void) | undefined;
  const points = JSON.stringify([{ tMs: 1_000, lat: 45, lon: 7, ele: null }]);
  const result = { pointsJson: points, lineCount: 1, skipped: 0, activeLines: 0, capabilities: 2, finished: true, log: [] };
  host.answer('etrex_download_tracks', () => new Promise((resolve) => (downloaded = () => resolve(result))));
  const said: string[] = [];
  const unsubscribe = useStore.subscribe((s, before) => {
    if (s.snackbar && s.snackbar !== before.snackbar) said.push(s.snackbar.message);
  });
  render(<I18nextProvider i18n={i18n}><GpsCard /></I18nextProvider>);
  const [forget, other] = [screen.getByText('Forget'), screen.getByText(press)];
  fireEvent.click(forget);
  await waitFor(() => expect(unbond).toBeDefined());
  fireEvent.click(other);
  await settle();
  unbond!();
  await waitFor(() => expect(said).toContain('eTrex forgotten'));
  downloaded?.();
  await settle();
  await waitFor(() => expect(useStore.getState().gpsConnecting).toBe(false));
  unsubscribe();
  expect(useStore.getState().gpsSavedDevice).toBeNull();
  expect(localStorage.getItem('etrex.savedDevice')).toBeNull();
  expect(host.commands().filter((c) => c === 'ble_pair' || c.startsWith('etrex_'))).toEqual([]);
  expect(said).toEqual(['eTrex forgotten']);
});
