// The network tab's mDNS list through the real discovery, over a recording stand-in for the host bridge
// (one for the whole file: the bridge keeps the host object it first finds).
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { act, cleanup, fireEvent, screen } from '@testing-library/react';
import { useStore } from '@/lib/store';
import { installFakeHost, removeFakeHost, settle, type FakeHost } from '../support/fakeHost';
import { renderConnect, resetStore } from './render';

const link = vi.hoisted(() => ({ connectNetworkDevice: vi.fn() }));
vi.mock('@/lib/instrument/network', async (importOriginal) => ({
  ...(await importOriginal<typeof import('@/lib/instrument/network')>()),
  connectNetworkDevice: link.connectNetworkDevice,
}));

let host: FakeHost;

function announce(name: string, hostName: string, addresses: string[]) {
  act(() =>
    host.emit('mdns://found', {
      name,
      serviceType: '_tarn._tcp.local.',
      fullname: `${name}._tarn._tcp.local.`,
      hostName,
      addresses,
      port: 8083,
    }),
  );
}

beforeAll(() => {
  host = installFakeHost();
});
afterAll(removeFakeHost);
beforeEach(() => {
  resetStore();
  host.calls.length = 0;
  link.connectNetworkDevice.mockReset().mockResolvedValue(undefined);
  useStore.setState({ bleAvailable: true, tab: 'network' });
});
afterEach(cleanup);

describe('instruments found by mDNS', () => {
  it('lists each found instrument with its type and address; pressing one connects to its address', async () => {
    renderConnect();
    await act(settle);
    expect(host.commands()).toEqual(['mdns_start']);
    expect(screen.getByText('No instruments found on this network')).toBeTruthy();

    announce('unit-07', 'unit-07.local', ['fe80::1', '192.168.1.20']);
    announce('unit-08', 'unit-08.local', ['fe80::2']);
    expect(screen.getByText('_tarn._tcp.local. · 192.168.1.20')).toBeTruthy();
    expect(screen.getByText('_tarn._tcp.local. · unit-08.local')).toBeTruthy();

    fireEvent.click(screen.getByText('unit-07'));
    expect(link.connectNetworkDevice).toHaveBeenCalledWith('192.168.1.20');
  });

  it('leaving the tab stops the browse and empties the list; coming back shows only instruments reported again', async () => {
    renderConnect();
    await act(settle);
    announce('unit-07', 'unit-07.local', ['192.168.1.20']);
    expect(screen.getByText('unit-07')).toBeTruthy();

    fireEvent.click(screen.getByText('Bluetooth'));
    await act(settle);
    expect(host.commands()).toEqual(['mdns_start', 'mdns_stop']);
    expect(useStore.getState().mdnsDevices).toEqual([]);

    fireEvent.click(screen.getByText('Network'));
    await act(settle);
    expect(host.commands()).toEqual(['mdns_start', 'mdns_stop', 'mdns_start']);
    expect(screen.queryByText('unit-07')).toBeNull();
    announce('unit-09', 'unit-09.local', ['192.168.1.29']);
    expect(screen.getByText('unit-09')).toBeTruthy();
    expect(screen.queryByText('unit-07')).toBeNull();
  });

  it('closing the screen stops the browse', async () => {
    const view = renderConnect();
    await act(settle);
    view.unmount();
    await act(settle);
    expect(host.commands()).toEqual(['mdns_start', 'mdns_stop']);
  });
});
