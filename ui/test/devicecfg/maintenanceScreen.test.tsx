// The Maintenance screen: its tabs per model and firmware from the store, and its commands and firmware road
// against the network peer and the firmware server on loopback.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { act, cleanup, fireEvent, screen, waitFor } from '@testing-library/react';
import { FirmwareServer, makeFirmwareImage } from '../../../tools/sim/src/index';
import { readFileBytes } from '@/lib/export';
import { connectNetworkDevice } from '@/lib/instrument/network';
import { DELIVERED_MAINTENANCE_PASSWORD } from '@/lib/settings/maintenanceUnlock';
import { STORE_STORAGE_KEY, useStore } from '@/lib/store';
import { MaintenanceScreen } from '@/screens/maintenance';
import { typedId } from '@/screens/maintenance/tabs';
import { endNetworkInstrument, startNetworkPeer, useNodeWebSocket, type NetworkPeer } from '../network/peer';
import { instrument, renderAt, resetAll } from './render';

vi.mock('@/lib/export', async (importOriginal) => ({
  ...(await importOriginal<typeof import('@/lib/export')>()),
  readFileBytes: vi.fn(),
}));

beforeEach(() => {
  resetAll();
  vi.mocked(readFileBytes).mockReset();
});
afterEach(() => cleanup());

const tabs = () => screen.queryAllByRole('tab').map((t) => [t.textContent, t.getAttribute('aria-selected') === 'true']);
const button = (name: string) => screen.queryByRole('button', { name }) as HTMLButtonElement | null;
const openTab = (name: string) => fireEvent.click(screen.getByRole('tab', { name }));
const snack = () => useStore.getState().snackbar;

/** Store-only: no link behind the instrument (board detection is marked done so nothing is asked). */
function show(patch: Parameters<typeof instrument>[0], detected: unknown[] | null = []) {
  useStore.setState({ instrument: instrument(patch), detectedVexels: detected });
  return renderAt('/device-maintenance', <MaintenanceScreen />);
}

describe('tabs', () => {
  it.each([
    // model, firmware, boards, tabs (label, selected)
    ['Cuvelo', '0.8.9', [], [['Calibration', true]]],
    ['Cuvelo', '0.9.0', [], [['Calibration', true], ['Firmware', false]]],
    ['TARN', '0.7.0', [{ type: 4, version: '0.6.0' }], [['System', true], ['Firmware', false], ['Advanced', false]]],
    ['TARN', '0.7.0', [{ type: 5, version: '1.0.0' }], [['Chamber', true], ['System', false], ['Firmware', false], ['Advanced', false]]],
    ['TARN', '0.6.9', null, [['Chamber', true], ['System', false], ['Firmware', false], ['Advanced', false]]],
    ['Mireo', '0.9.0', [], [['Chamber', true], ['System', false], ['Advanced', false]]],
  ] as const)('%s %s with boards %j', (model, fwVersion, boards, expected) => {
    show({ model, fwVersion }, boards as unknown[] | null);
    expect(tabs()).toEqual(expected);
  });

  it.each([
    ['0.6.29', false],
    ['0.6.30', true],
  ])('upload of unsent acquisitions on %s: %s', (fwVersion, offered) => {
    show({ fwVersion });
    openTab('System');
    expect(Boolean(screen.queryByText('Upload unsent acquisitions'))).toBe(offered);
  });

  it('leaves for the Connect screen when the instrument goes away', async () => {
    const view = show({});
    await act(async () => useStore.getState().disconnect());
    await waitFor(() => expect(view.path()).toBe('/'));
  });

  it.each([
    // the update's phase when the link drops, its dialog meanwhile, whether the instrument comes back, the route
    // and the dialog after
    ['done', 'Update sent', true, '/device-maintenance', 'Update sent'],
    ['error', 'Update failed', true, '/device-maintenance', 'Update failed'],
    ['done', 'Update sent', false, '/', null],
    ['idle', null, true, '/device', null],
  ] as const)('an update %s when the instrument restarts (%j meanwhile); back: %s → %s, %j', async (phase, meanwhile, back, path, after) => {
    const view = show({});
    await act(async () => useStore.getState().setFwUpdate({ phase, progress: phase === 'idle' ? 0 : 1 }));
    await act(async () => {
      useStore.getState().disconnectInstrumentSoft();
      useStore.getState().beginReconnect('instrument', 'TARN-0042');
    });
    const dialog = () => screen.queryByRole('dialog')?.getAttribute('aria-label') ?? null;
    // An update's dialog holds the screen while the instrument reconnects; without one the screen leaves.
    await waitFor(() => expect(view.path()).toBe(meanwhile ? '/device-maintenance' : '/'));
    expect(dialog()).toBe(meanwhile);
    await act(async () => {
      if (back) useStore.setState({ instrument: instrument({ fwVersion: '0.9.1' }) });
      useStore.getState().endReconnect('instrument');
    });
    await waitFor(() => expect(view.path()).toBe(path));
    expect(dialog()).toBe(after);
  });
});

describe('advanced', () => {
  it('a wrong password says so; the right one unlocks for good, across a new screen and a reload', async () => {
    show({});
    openTab('Advanced');
    fireEvent.change(screen.getByLabelText('Maintenance password'), { target: { value: DELIVERED_MAINTENANCE_PASSWORD.toLowerCase() } });
    fireEvent.click(button('Unlock')!);
    expect(screen.getByText('Incorrect password')).toBeTruthy();
    fireEvent.change(screen.getByLabelText('Maintenance password'), { target: { value: DELIVERED_MAINTENANCE_PASSWORD } });
    expect(screen.queryByText('Incorrect password')).toBeNull();
    fireEvent.click(button('Unlock')!);
    expect(screen.getByText('Change instrument ID')).toBeTruthy();
    expect(JSON.parse(localStorage.getItem(STORE_STORAGE_KEY)!).state.maintenanceAuthorized).toBe(true);
    cleanup();
    show({});
    openTab('Advanced');
    expect(screen.getByText('Change instrument ID')).toBeTruthy();
  });

  it('the delivered password is 12 characters and a build setting replaces it', async () => {
    expect(DELIVERED_MAINTENANCE_PASSWORD).toHaveLength(12);
    vi.stubEnv('VITE_SLUICE_MAINTENANCE_PASSWORD', 'another-one!');
    const { isMaintenancePassword } = await import('@/lib/settings/maintenanceUnlock');
    expect(isMaintenancePassword('another-one!')).toBe(true);
    expect(isMaintenancePassword(DELIVERED_MAINTENANCE_PASSWORD)).toBe(false);
    vi.unstubAllEnvs();
  });

  it.each([
    ['0', null],
    ['1000', null],
    ['', null],
    ['42', 42],
    ['7x', 7],
    ['999', 999],
  ])('a new id of %j reads %j', (text, id) => expect(typedId(text)).toBe(id));

  it('42 asks to change the id to FC042; Apply stays off for 0', () => {
    useStore.setState({ maintenanceAuthorized: true });
    show({});
    openTab('Advanced');
    fireEvent.change(screen.getByLabelText('New ID'), { target: { value: '0' } });
    expect(button('Apply')!.disabled).toBe(true);
    fireEvent.change(screen.getByLabelText('New ID'), { target: { value: '42' } });
    fireEvent.click(button('Apply')!);
    expect(useStore.getState().confirm?.title).toBe('Change ID to FC042?');
  });
});

describe('against the network peer', () => {
  let peer: NetworkPeer | null = null;
  let server: FirmwareServer | null = null;
  beforeEach(() => useNodeWebSocket());
  afterEach(async () => {
    cleanup();
    await endNetworkInstrument();
    await peer?.close();
    await server?.close();
    peer = null;
    server = null;
    vi.unstubAllGlobals();
    vi.unstubAllEnvs();
  });

  async function open(profile: Parameters<typeof startNetworkPeer>[0] = {}) {
    peer = await startNetworkPeer({ firmware: '0.9.0', restartDelayMs: 100, ...profile });
    await connectNetworkDevice(peer.host);
    const view = renderAt('/device-maintenance', <MaintenanceScreen />);
    await waitFor(() => expect(useStore.getState().detectedVexels).not.toBeNull(), { timeout: 5000 });
    return view;
  }

  it('a refused chamber opening still reads "Command sent"; a refused format "Command failed"', async () => {
    await open({ firmware: '0.6.9' });
    peer!.instrument.faults.add({ op: 'ws', code: 33, refuse: true }).add({ op: 'ws', code: 18, refuse: true });
    openTab('Chamber');
    await act(async () => fireEvent.click(button('Open')!));
    await waitFor(() => expect(snack()).toEqual({ message: 'Command sent', kind: 'ok' }));
    openTab('System');
    fireEvent.click(button('Format')!);
    expect(useStore.getState().confirm?.title).toBe('Format SD card?');
    await act(async () => useStore.getState().confirm!.onConfirm());
    await waitFor(() => expect(snack()).toEqual({ message: 'Command failed', kind: 'err' }));
  });

  it('the sensor scan dialog stays until the scan is over', async () => {
    await open();
    openTab('System');
    await act(async () => fireEvent.click(button('Scan')!));
    await waitFor(() => expect(screen.getByTestId('sensor-scan')).toBeTruthy());
    expect(button('Close')!.disabled).toBe(true);
    fireEvent.click(screen.getByTestId('sensor-scan'));
    expect(screen.getByTestId('sensor-scan')).toBeTruthy();
  });

  it('an unreachable firmware server says so', async () => {
    server = new FirmwareServer();
    vi.stubEnv('VITE_SLUICE_FIRMWARE_URL', `http://127.0.0.1:${await server.start()}`);
    await open();
    openTab('Firmware');
    await act(async () => fireEvent.click(screen.getAllByRole('button', { name: 'Check' })[0]!));
    await waitFor(() => expect(snack()).toEqual({ message: 'Could not reach the update server', kind: 'err' }));
  });

  it('check, "Update to 0.9.1", Update: the progress dialog ends in "Update sent"; the instrument restarts into it', async () => {
    server = new FirmwareServer().offer('tarn', { version: '0.9.1', notes: 'Faster pump start', size: 64 * 1024 });
    vi.stubEnv('VITE_SLUICE_FIRMWARE_URL', `http://127.0.0.1:${await server.start()}`);
    await open();
    openTab('Firmware');
    await act(async () => fireEvent.click(screen.getAllByRole('button', { name: 'Check' })[0]!));
    await waitFor(() => expect(button('Update to 0.9.1')).toBeTruthy());
    expect(screen.getAllByTestId('fw-latest')[0]!.textContent).toBe('Latest 0.9.1');
    fireEvent.click(button('Update to 0.9.1')!);
    await act(async () => useStore.getState().confirm!.onConfirm());
    await waitFor(() => expect(screen.getByRole('dialog', { name: 'Update sent' })).toBeTruthy(), { timeout: 10_000 });
    expect(peer!.instrument.firmware.installs).toMatchObject([{ transport: 'D', version: '0.9.1', ok: true }]);
    fireEvent.click(button('Close')!);
    expect(useStore.getState().fwUpdate.phase).toBe('idle');
  });

  it.each([
    // the pick, the message
    [null, null],
    [new Uint8Array(0), 'The selected file is empty'],
  ])('install from file %j: back to idle, message %j', async (pick, message) => {
    await open();
    vi.mocked(readFileBytes).mockResolvedValue(pick);
    openTab('Firmware');
    fireEvent.click(screen.getAllByRole('button', { name: 'Choose file' })[0]!);
    await act(async () => useStore.getState().confirm!.onConfirm());
    await waitFor(() => expect(readFileBytes).toHaveBeenCalledWith('.bin'));
    await waitFor(() => expect(useStore.getState().fwUpdate.phase).toBe('idle'));
    expect(snack()?.message ?? null).toBe(message);
    expect(peer!.requests().some((r) => r.c === 21)).toBe(false);
  });

  it('a picked image goes to the instrument', async () => {
    await open();
    vi.mocked(readFileBytes).mockResolvedValue(makeFirmwareImage('tarn', '0.9.2', 12_000));
    openTab('Firmware');
    fireEvent.click(screen.getAllByRole('button', { name: 'Choose file' })[0]!);
    await act(async () => useStore.getState().confirm!.onConfirm());
    await waitFor(() => expect(useStore.getState().fwUpdate.phase).toBe('done'), { timeout: 10_000 });
    expect(peer!.instrument.firmware.installs).toMatchObject([{ version: '0.9.2', chunks: 2, ok: true }]);
  });
});
