import { act, cleanup, fireEvent, render, screen, waitFor } from '@testing-library/react';
import { I18nextProvider } from 'react-i18next';
import { afterAll, afterEach, beforeEach, describe, expect, test, vi } from 'vitest';
import { i18n } from '@/i18n';
import { saveAcquisition } from '@/lib/db';
import { useStore } from '@/lib/store';
import { EtrexPasskeyPrompt, passkeyDigits } from '@/shell/EtrexPasskeyPrompt';
import { GpsCard } from '@/screens/gps/GpsCard';
import { Snackbar } from '@/shell';
import { acquisition, freshStorage } from '../db/helpers';
import { operatorAtChooser, pick } from '../export/chooser';
import { installFakeHost, removeFakeHost, settle, type FakeHost } from '../support/fakeHost';

const etrex = vi.hoisted(() => ({
  downloadEtrexLatestTrack: vi.fn(async () => [] as unknown[]),
  runEtrexDiagnostic: vi.fn(async () => true),
  stopEtrexScan: vi.fn(async () => undefined),
  loadSavedEtrex: vi.fn(async () => undefined),
}));
vi.mock('@/lib/etrex/service', async (original) => ({ ...(await original<object>()), ...etrex }));

// One host for the whole file: the bridge looks its halves up once per page.
const host: FakeHost = installFakeHost();
beforeEach(() => {
  localStorage.clear();
  useStore.setState(useStore.getInitialState(), true);
  window.__SLUICE_INTERNALS__ = host;
  host.calls.splice(0);
  for (const fn of Object.values(etrex)) fn.mockClear();
});
afterEach(() => {
  cleanup();
  vi.restoreAllMocks();
});
afterAll(() => removeFakeHost());

const withStrings = (node: React.ReactNode) => render(<I18nextProvider i18n={i18n}>{node}<Snackbar /></I18nextProvider>);
const snackbar = () => useStore.getState().snackbar;

describe('passkey prompt', () => {
  test.each([
    ['12a3 4', '1234'],
    ['-5+6', '56'],
    ['123456789', '123456'],
    ['', ''],
  ])('%j keeps %j', (typed, kept) => {
    expect(passkeyDigits(typed)).toBe(kept);
  });

  test('opens on a request, sends the digits as a number, a newer request replaces the open one, Cancel answers', async () => {
    withStrings(<EtrexPasskeyPrompt />);
    await settle();
    act(() => host.emit('ble://passkey-request', { deviceId: 'AA:01' }));
    const field = () => screen.getByPlaceholderText('000000') as HTMLInputElement;
    fireEvent.change(field(), { target: { value: '01x2' } });
    expect(field().value).toBe('012');
    act(() => host.emit('ble://passkey-request', { deviceId: 'AA:02' }));
    expect(field().value).toBe('');
    fireEvent.change(field(), { target: { value: '012345' } });
    fireEvent.click(screen.getByText('Pair'));
    await waitFor(() => expect(host.calls).toEqual([{ cmd: 'ble_submit_passkey', args: { deviceId: 'AA:02', passkey: 12345 } }]));
    expect(screen.queryByPlaceholderText('000000')).toBeNull();

    act(() => host.emit('ble://passkey-request', { deviceId: 'AA:03' }));
    fireEvent.click(screen.getByTestId('passkey-backdrop'));
    act(() => host.emit('ble://passkey-request', { deviceId: 'AA:04' }));
    fireEvent.click(screen.getByText('Cancel'));
    await waitFor(() => expect(host.calls.slice(1)).toEqual([
      { cmd: 'ble_cancel_passkey', args: { deviceId: 'AA:03' } },
      { cmd: 'ble_cancel_passkey', args: { deviceId: 'AA:04' } },
    ]));
  });

  test('"Pair" stays disabled while the field is empty', async () => {
    withStrings(<EtrexPasskeyPrompt />);
    await settle();
    act(() => host.emit('ble://passkey-request', { deviceId: 'AA:01' }));
    fireEvent.click(screen.getByText('Pair'));
    await settle();
    expect(host.calls).toEqual([]);
    expect(screen.getByPlaceholderText('000000')).toBeTruthy();
  });
});

describe('GPS card: tracks', () => {
  const gpx = '<gpx><trk><trkseg><trkpt lat="45" lon="7"><time>2024-05-01T08:00:00Z</time></trkpt></trkseg></trk></gpx>';

  test('a file of another kind and a cancelled pick load nothing; a GPX file loads its points', async () => {
    withStrings(<GpsCard />);
    let answer: (input: HTMLInputElement) => void = (input) => pick(input, new Uint8Array(200).fill(65), 'notes.txt');
    operatorAtChooser((input) => answer(input));
    const importTrack = () => fireEvent.click(screen.getByText('Import track (GPX/FIT)'));

    importTrack();
    await waitFor(() => expect(snackbar()).toEqual({ message: 'Unsupported file — import a GPX or FIT track', kind: 'info' }));
    expect(useStore.getState().gpsTrack).toBeNull();

    act(() => useStore.setState({ snackbar: null }));
    answer = (input) => input.dispatchEvent(new Event('cancel'));
    importTrack();
    await waitFor(() => expect(useStore.getState().gpsBusy).toBe(false));
    await settle();
    expect(snackbar()).toBeNull();

    answer = (input) => pick(input, new TextEncoder().encode(gpx), 'walk.gpx');
    importTrack();
    await waitFor(() => expect(snackbar()).toEqual({ message: 'Imported 1 track points', kind: 'ok' }));
    expect(screen.getByText('1 track points loaded')).toBeTruthy();
  });

  test('"Apply track" with 3 of 10 saved acquisitions inside the track: "Updated 3 · 7 outside track"', async () => {
    freshStorage();
    const start = Date.UTC(2024, 4, 1, 8);
    for (let i = 0; i < 10; i++) await saveAcquisition(acquisition({ timestamp: start + (i < 3 ? i * 10_000 : 3_600_000 * i) }));
    useStore.getState().setGpsTrack([
      { tMs: start - 5000, lat: 45, lon: 7, ele: 100 },
      { tMs: start + 25_000, lat: 45.001, lon: 7.001, ele: 101 },
    ]);
    withStrings(<GpsCard />);
    fireEvent.click(screen.getByText('Apply track to acquisitions'));
    await waitFor(() => expect(snackbar()).toEqual({ message: 'Updated 3 · 7 outside track', kind: 'ok' }));
  });
});

describe('GPS card: the handheld', () => {
  const saved = { id: 'AA:00:00:00:00:09', name: 'eTrex 32x', rssi: null };

  test('Download with nothing picked reconnects without a scan; after a scan row, the picked one without', async () => {
    useStore.getState().setGpsSavedDevice(saved);
    useStore.setState({ gpsScanResults: [
      { id: 'AA:01', name: 'eTrex 22x', rssi: -75 },
      { id: 'AA:02', name: 'GPSMAP 66s', rssi: -60 },
    ] });
    withStrings(<GpsCard />);
    expect(screen.getAllByTestId('gps-scan-row').map((r) => r.textContent)).toEqual([
      'GPSMAP 66sAA:02-60 dBm',
      'eTrex 22xAA:01-75 dBm',
    ]);
    fireEvent.click(screen.getByText('Download'));
    await waitFor(() => expect(etrex.downloadEtrexLatestTrack).toHaveBeenCalledWith(saved, true));
    await waitFor(() => expect(snackbar()?.message).toBe('Download failed — check the log'));
    fireEvent.click(screen.getAllByTestId('gps-scan-row')[0]!);
    await waitFor(() => expect(etrex.runEtrexDiagnostic).toHaveBeenCalledWith({ id: 'AA:02', name: 'GPSMAP 66s', rssi: -60 }));
    fireEvent.click(screen.getByText('Download'));
    await waitFor(() => expect(etrex.downloadEtrexLatestTrack).toHaveBeenLastCalledWith({ id: 'AA:02', name: 'GPSMAP 66s', rssi: -60 }, false));
  });

  test('a listed row keeps its place while the signals change; a newly heard handheld goes in by its signal', async () => {
    const heard = (id: string, name: string, rssi: number | null) => act(() => useStore.getState().addGpsScanResult({ id, name, rssi }));
    const rows = () => screen.getAllByTestId('gps-scan-row').map((r) => r.textContent);
    withStrings(<GpsCard />);
    heard('AA:01', 'eTrex 22x', -50);
    heard('AA:02', 'eTrex SE', -50);
    expect(rows()).toEqual(['eTrex 22xAA:01-50 dBm', 'eTrex SEAA:02-50 dBm']);
    // The lower row becomes the stronger, then the upper one the weaker: neither moves, both show their signal.
    heard('AA:02', 'eTrex SE', -49);
    heard('AA:01', 'eTrex 22x', -80);
    expect(rows()).toEqual(['eTrex 22xAA:01-80 dBm', 'eTrex SEAA:02-49 dBm']);
    // Newcomers take their place by the signal they were heard with, among the rows by the signals they were
    // listed with; one without a signal goes last.
    heard('AA:03', 'GPSMAP 66s', -60);
    heard('AA:04', 'Garmin inReach', null);
    heard('AA:05', 'eTrex 32x', -40);
    expect(rows()).toEqual([
      'eTrex 32xAA:05-40 dBm',
      'eTrex 22xAA:01-80 dBm',
      'eTrex SEAA:02-49 dBm',
      'GPSMAP 66sAA:03-60 dBm',
      'Garmin inReachAA:040 dBm',
    ]);
    // The row pressed is the row under the pointer.
    fireEvent.click(screen.getAllByTestId('gps-scan-row')[2]!);
    await waitFor(() => expect(etrex.runEtrexDiagnostic).toHaveBeenCalledWith({ id: 'AA:02', name: 'eTrex SE', rssi: -49 }));
    // A new scan lists anew.
    act(() => useStore.getState().clearGpsScanResults());
    heard('AA:01', 'eTrex 22x', -80);
    heard('AA:02', 'eTrex SE', -49);
    expect(rows()).toEqual(['eTrex SEAA:02-49 dBm', 'eTrex 22xAA:01-80 dBm']);
  });
});
