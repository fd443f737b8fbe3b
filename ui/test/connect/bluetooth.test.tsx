import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { act, cleanup, fireEvent, screen } from '@testing-library/react';
import { useStore, type DeviceEntry } from '@/lib/store';
import { FakeHost, removeFakeHost } from '../support/fakeHost';
import { renderConnect, resetStore } from './render';

const link = vi.hoisted(() => ({ connectBleDevice: vi.fn() }));
vi.mock('@/lib/instrument/ble', async (importOriginal) => ({
  ...(await importOriginal<typeof import('@/lib/instrument/ble')>()),
  connectBleDevice: link.connectBleDevice,
}));

const found = (over: Partial<DeviceEntry> = {}): DeviceEntry => ({
  id: 'AA:BB:CC:DD:EE:01',
  name: 'TARN-0001',
  kind: 'ble',
  rssi: -61,
  address: 'AA:BB:CC:DD:EE:01',
  ...over,
});

/** Scan actions that only move the store's flag, counting each call. */
function scriptedScan() {
  const startScan = vi.fn(async () => {
    useStore.setState({ scanning: true, bleDevices: [] });
  });
  const stopScan = vi.fn(async () => {
    useStore.setState({ scanning: false });
  });
  useStore.setState({ startScan, stopScan });
  return { startScan, stopScan };
}

const press = (text: string) => fireEvent.click(screen.getByText(text));

// The store's own scan runs against this stand-in for the host, one for the file: the page bridge takes the
// host's internals once.
const host = new FakeHost();
beforeAll(() => {
  window.__SLUICE_INTERNALS__ = host;
});
afterAll(() => removeFakeHost());

/** What the host was asked about scanning since the test began. */
const scanCommands = () => host.commands().filter((c) => c === 'ble_scan' || c === 'ble_stop_scan');
const scanning = () => useStore.getState().scanning;

beforeEach(() => {
  resetStore();
  useStore.setState({ bleAvailable: true, tab: 'ble' });
  link.connectBleDevice.mockReset();
  host.calls.length = 0;
});
afterEach(async () => {
  cleanup();
  resetStore();
  await useStore.getState().stopScan();
  vi.useRealTimers();
});

describe('the 30 s scan', () => {
  it('stops by itself 30 s after it began, then shows the empty list with its hint', async () => {
    vi.useFakeTimers();
    renderConnect();
    press('Scan');
    await act(async () => vi.advanceTimersByTimeAsync(0));
    expect(screen.getByText('Scanning over Bluetooth Low Energy…')).toBeTruthy();
    expect(screen.getByTestId('scan-progress').firstElementChild?.getAttribute('style')).toContain('30000ms linear');
    expect(screen.queryByText('No instruments found')).toBeNull();

    await act(async () => vi.advanceTimersByTimeAsync(29_999));
    expect(scanCommands()).toEqual(['ble_scan']);
    await act(async () => vi.advanceTimersByTimeAsync(1));
    expect(scanCommands()).toEqual(['ble_scan', 'ble_stop_scan']);
    expect(screen.queryByTestId('scan-progress')).toBeNull();
    expect(screen.getByText('No instruments found')).toBeTruthy();
    expect(screen.getByText('Make sure the TARN is powered on and within range')).toBeTruthy();
  });

  it('a scan stopped early and started again at 12 s gets a fresh 30 s: it stops at 42 s, not at 30 s', async () => {
    vi.useFakeTimers();
    renderConnect();
    press('Scan');
    await act(async () => vi.advanceTimersByTimeAsync(0));
    const firstRun = screen.getByTestId('scan-progress').firstElementChild?.getAttribute('data-run');

    await act(async () => vi.advanceTimersByTimeAsync(10_000));
    press('Stop');
    await act(async () => vi.advanceTimersByTimeAsync(2_000));
    expect(scanning()).toBe(false);
    press('Scan');
    await act(async () => vi.advanceTimersByTimeAsync(0));
    expect(screen.getByTestId('scan-progress').firstElementChild?.getAttribute('data-run')).not.toBe(firstRun);

    await act(async () => vi.advanceTimersByTimeAsync(18_000)); // 30 s after the first start
    expect(scanning()).toBe(true);
    await act(async () => vi.advanceTimersByTimeAsync(11_999)); // 41.999 s
    expect(scanning()).toBe(true);
    await act(async () => vi.advanceTimersByTimeAsync(1)); // 42 s
    expect(scanning()).toBe(false);
    expect(scanCommands()).toEqual(['ble_scan', 'ble_stop_scan', 'ble_scan', 'ble_stop_scan']);
  });

  // The bar's progress is a duration: a time sync moving the clock of the day meanwhile does not move it.
  it.each([
    ['set back an hour', -3_600_000],
    ['set forward an hour', 3_600_000],
  ])('drawn again 10 s into a scan after the clock was %s, the bar resumes at 10 s', async (_name, jump) => {
    vi.useFakeTimers();
    scriptedScan();
    renderConnect();
    press('Scan');
    press('Network');
    await act(async () => vi.advanceTimersByTime(5_000));
    vi.setSystemTime(Date.now() + jump);
    await act(async () => vi.advanceTimersByTime(5_000));
    press('Bluetooth');
    expect(screen.getByTestId('scan-progress').firstElementChild?.getAttribute('style')).toContain('30000ms linear -10000ms');
  });

  it('keeps its automatic stop and its progress while the network tab is shown', async () => {
    vi.useFakeTimers();
    renderConnect();
    press('Scan');
    press('Network');
    await act(async () => vi.advanceTimersByTimeAsync(10_000));
    press('Bluetooth');
    // The bar resumes where the scan is rather than from 0.
    expect(screen.getByTestId('scan-progress').firstElementChild?.getAttribute('style')).toContain('30000ms linear -10000ms');
    press('Network');
    await act(async () => vi.advanceTimersByTimeAsync(19_999));
    expect(scanning()).toBe(true);
    await act(async () => vi.advanceTimersByTimeAsync(1));
    expect(scanning()).toBe(false);
    expect(scanCommands()).toEqual(['ble_scan', 'ble_stop_scan']);
  });

  it('a scan the store ends (a scan error) takes the bar away', () => {
    scriptedScan();
    renderConnect();
    press('Scan');
    expect(screen.getByTestId('scan-progress')).toBeTruthy();
    act(() => useStore.setState({ scanning: false }));
    expect(screen.queryByTestId('scan-progress')).toBeNull();
  });

  // Nothing else would show that scan or stop it: the radio would scan on through the session.
  it.each<[string, (view: ReturnType<typeof renderConnect>) => unknown]>([
    ['leaving it by the navigation', (view) => view.navigate('/device')],
    ['closing it', (view) => view.unmount()],
  ])('%s stops its scan', async (_how, leave) => {
    vi.useFakeTimers();
    const view = renderConnect();
    press('Scan');
    await act(async () => vi.advanceTimersByTimeAsync(5_000));
    expect(scanning()).toBe(true);
    await act(async () => {
      await leave(view);
      await vi.advanceTimersByTimeAsync(0);
    });
    expect(scanning()).toBe(false);
    expect(scanCommands()).toEqual(['ble_scan', 'ble_stop_scan']);
  });
});

describe('found instruments', () => {
  it('names the model and the signal; one without a signal is shown without dBm and connected with -100', () => {
    link.connectBleDevice.mockResolvedValue(undefined);
    useStore.setState({
      bleDevices: [found(), found({ id: 'AA:BB:CC:DD:EE:02', address: 'AA:BB:CC:DD:EE:02', name: 'TARN-0002', rssi: null })],
    });
    renderConnect();
    expect(screen.getByText('Corvane TARN · -61 dBm')).toBeTruthy();
    expect(screen.getByText('Corvane TARN')).toBeTruthy();

    press('TARN-0002');
    expect(link.connectBleDevice).toHaveBeenCalledWith('AA:BB:CC:DD:EE:02', 'TARN-0002', -100, { discover: false });
    press('TARN-0001');
    expect(link.connectBleDevice).toHaveBeenLastCalledWith('AA:BB:CC:DD:EE:01', 'TARN-0001', -61, { discover: false });
  });

  it('while a connection runs, every row and the scan button are disabled and another press does nothing', () => {
    // The link sets `connecting` at once and keeps it while the attempt runs.
    link.connectBleDevice.mockImplementation(() => {
      useStore.setState({ connecting: true });
      return new Promise(() => undefined);
    });
    const { startScan } = scriptedScan();
    useStore.setState({ bleDevices: [found(), found({ id: 'x2', address: 'x2', name: 'TARN-0002' })] });
    renderConnect();
    press('TARN-0001');
    press('TARN-0002');
    press('TARN-0001');
    expect(link.connectBleDevice).toHaveBeenCalledTimes(1);
    expect(screen.getByRole('progressbar')).toBeTruthy();
    const scan = screen.getByText('Scan').closest('button')!;
    expect(scan.disabled).toBe(true);
    expect(scan.style.opacity).toBe('0.45');
    press('Scan');
    expect(startScan).not.toHaveBeenCalled();
  });

  it('a failed connection shows the error snackbar and leaves the list as it was', async () => {
    link.connectBleDevice.mockRejectedValue(new Error('gatt refused'));
    vi.spyOn(console, 'warn').mockImplementation(() => undefined);
    useStore.setState({ bleDevices: [found()] });
    renderConnect();
    press('TARN-0001');
    expect(await screen.findByText('Connection failed. Check that the device is on and reachable.')).toBeTruthy();
    expect(useStore.getState().snackbar?.kind).toBe('err');
    expect(screen.getByText('TARN-0001')).toBeTruthy();
  });

  it('a connection ended by Disconnect before it was done says nothing', async () => {
    const { DISCONNECTED_WHILE_CONNECTING } = await import('@/lib/instrument/ble');
    let end!: () => void;
    link.connectBleDevice.mockReturnValue(new Promise((_, reject) => (end = () => reject(new Error(DISCONNECTED_WHILE_CONNECTING)))));
    useStore.setState({ bleDevices: [found()] });
    renderConnect();
    press('TARN-0001');
    await act(async () => end());
    expect(useStore.getState().snackbar).toBeNull();
  });

  it('a connection that fills the store moves the application to "/device"', async () => {
    link.connectBleDevice.mockImplementation(async (id: string, name: string) => {
      useStore.getState().connect({
        name,
        model: 'TARN',
        fwVersion: '0.9.1',
        batteryPct: 0,
        operatingMode: 0,
        samplingPoint: '',
        connection: 'ble',
        rssi: -61,
        address: id,
        uptime: null,
      });
    });
    useStore.setState({ bleDevices: [found()] });
    const view = renderConnect();
    press('TARN-0001');
    expect(await screen.findByText('device screen')).toBeTruthy();
    expect(view.path()).toBe('/device');
  });
});

describe('without Bluetooth LE', () => {
  it('opens on the network tab, and the Bluetooth tab offers no scan', () => {
    useStore.setState({ bleAvailable: false, tab: 'ble' });
    renderConnect();
    expect(useStore.getState().tab).toBe('network');
    expect(screen.getByText('Connect by IP / hostname')).toBeTruthy();
    press('Bluetooth');
    expect(screen.getByText('Bluetooth is unavailable in the browser')).toBeTruthy();
    expect(screen.getByText('Use the mobile app or switch to Network')).toBeTruthy();
    expect(screen.queryByText('Scan')).toBeNull();
  });
});
