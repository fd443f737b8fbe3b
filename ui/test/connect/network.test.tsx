// The network tab and the recent card against the real network link: the test peer's instrument on loopback,
// and a loopback port where nothing listens.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { createServer } from 'node:net';
import { cleanup, fireEvent, screen, within } from '@testing-library/react';
import { disconnectNetworkDevice } from '@/lib/instrument/network';
import { abortReconnect } from '@/lib/reconnect';
import { useStore, type DeviceEntry } from '@/lib/store';
import { startNetworkPeer, useNodeWebSocket, type NetworkPeer } from '../network/peer';
import { renderConnect, resetStore } from './render';

const ERROR_TEXT = 'Connection failed. Check that the device is on and reachable.';

/** A loopback port that refuses connections: bound once, then released. */
async function closedPort(): Promise<number> {
  const server = createServer();
  await new Promise<void>((resolve) => server.listen(0, '127.0.0.1', resolve));
  const { port } = server.address() as { port: number };
  await new Promise((resolve) => server.close(resolve));
  return port;
}

const recent = (over: Partial<DeviceEntry>): DeviceEntry => ({
  id: 'x',
  name: 'x',
  kind: 'mdns',
  rssi: null,
  address: 'x',
  ...over,
});

const hostField = () => screen.getByPlaceholderText('tarn-fc001.local') as HTMLInputElement;
const connectButton = () => screen.getByText('Connect').closest('button')!;

let peer: NetworkPeer | null = null;

beforeEach(() => {
  useNodeWebSocket();
  resetStore();
  useStore.setState({ bleAvailable: false, tab: 'network' });
});
afterEach(async () => {
  cleanup();
  abortReconnect('instrument');
  await disconnectNetworkDevice();
  await peer?.close();
  peer = null;
  vi.unstubAllGlobals();
  vi.restoreAllMocks();
});

describe('the host field', () => {
  it.each([
    ['', true],
    ['   ', true],
    ['\t ', true],
    [' 10.0.0.7 ', false],
  ])('host %j → Connect disabled: %s', (host, disabled) => {
    renderConnect();
    fireEvent.change(hostField(), { target: { value: host } });
    expect(useStore.getState().host).toBe(host);
    expect(connectButton().disabled).toBe(disabled);
  });

  it('the clear control empties the host', () => {
    useStore.setState({ host: 'tarn-fc001.local' });
    renderConnect();
    fireEvent.click(screen.getByLabelText('clear'));
    expect(useStore.getState().host).toBe('');
    expect(hostField().value).toBe('');
  });

  it('a failed connection shows the error text as an error snackbar and keeps the typed host', async () => {
    vi.spyOn(console, 'warn').mockImplementation(() => undefined);
    const typed = `127.0.0.1:${await closedPort()}`;
    renderConnect();
    fireEvent.change(hostField(), { target: { value: typed } });
    fireEvent.click(connectButton());
    expect(await screen.findByText(ERROR_TEXT, undefined, { timeout: 5000 })).toBeTruthy();
    expect(screen.getByTestId('snackbar').getAttribute('data-kind')).toBe('err');
    expect(hostField().value).toBe(typed);
    expect(useStore.getState().connecting).toBe(false);
    expect(useStore.getState().instrument).toBeNull();
  });

  it('connects to the typed host and the route guard moves on to "/device"', async () => {
    peer = await startNetworkPeer();
    const view = renderConnect();
    fireEvent.change(hostField(), { target: { value: ` ${peer.host} ` } });
    fireEvent.click(connectButton());
    expect(await screen.findByText('device screen', undefined, { timeout: 5000 })).toBeTruthy();
    expect(view.path()).toBe('/device');
    expect(useStore.getState().instrument?.connection).toBe('wifi');
  });
});

describe('the recent card', () => {
  it('lists the network instruments with their age and hides the Bluetooth ones', () => {
    const now = Date.now();
    useStore.setState({
      recentDevices: [
        recent({ id: 'AA:BB', name: 'TARN-BLE', kind: 'ble', address: 'AA:BB', samplingPoint: 'P1', connectedAt: now - 1000 }),
        recent({ id: 'fc7.local', name: 'TARN-0007', address: 'fc7.local', samplingPoint: 'P3', connectedAt: now - 90_000 }),
        recent({ id: '10.0.0.9', name: 'TARN-0009', address: '10.0.0.9', samplingPoint: '', connectedAt: now - 59_500 }),
      ],
    });
    renderConnect();
    expect(screen.queryByText('TARN-BLE')).toBeNull();
    const seven = screen.getByText('TARN-0007').closest('button')!;
    expect(within(seven).getByText('fc7.local · P3')).toBeTruthy();
    expect(within(seven).getByText('2m')).toBeTruthy();
    const nine = screen.getByText('TARN-0009').closest('button')!;
    expect(within(nine).getByText('10.0.0.9')).toBeTruthy();
    expect(within(nine).getByText('60s')).toBeTruthy();
    expect(screen.queryByText('No recent connections')).toBeNull();
  });

  it('with only Bluetooth instruments, shows the empty texts', () => {
    useStore.setState({ recentDevices: [recent({ id: 'AA:BB', name: 'TARN-BLE', kind: 'ble', connectedAt: Date.now() })] });
    renderConnect();
    expect(screen.queryByText('TARN-BLE')).toBeNull();
    expect(screen.getByText('No recent connections')).toBeTruthy();
    expect(screen.getByText('Previously connected instruments will appear here')).toBeTruthy();
  });

  it('pressing a recent instrument connects to its address', async () => {
    peer = await startNetworkPeer();
    useStore.setState({
      recentDevices: [recent({ id: peer.host, name: 'TARN-0042', address: peer.host, connectedAt: Date.now() - 5000 })],
    });
    const view = renderConnect();
    fireEvent.click(screen.getByText('TARN-0042'));
    expect(await screen.findByText('device screen', undefined, { timeout: 5000 })).toBeTruthy();
    expect(view.path()).toBe('/device');
    expect(useStore.getState().instrument?.address).toBe(peer.host);
  });

  it('rows are disabled while a connection runs', () => {
    useStore.setState({
      connecting: true,
      recentDevices: [recent({ id: 'fc7.local', name: 'TARN-0007', address: 'fc7.local', connectedAt: Date.now() })],
    });
    renderConnect();
    const row = screen.getByText('TARN-0007').closest('button')!;
    expect(row.disabled).toBe(true);
    expect(screen.queryByText('Connect')).toBeNull();
    expect(screen.getByText('Connecting…').closest('button')!.disabled).toBe(true);
  });
});
