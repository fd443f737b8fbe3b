// The Device configuration screen against the network peer and the simulated instrument over the host.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { act, cleanup, fireEvent, screen, waitFor } from '@testing-library/react';
import { connectNetworkDevice } from '@/lib/instrument/network';
import { useStore } from '@/lib/store';
import { DeviceConfigScreen } from '@/screens/deviceConfig';
import { endNetworkInstrument, startNetworkPeer, until, useNodeWebSocket, type NetworkPeer } from '../network/peer';
import { renderAt, resetAll } from './render';

let peer: NetworkPeer | null = null;

beforeEach(() => {
  resetAll();
  useNodeWebSocket();
});
afterEach(async () => {
  cleanup();
  await endNetworkInstrument();
  await peer?.close();
  peer = null;
  vi.unstubAllGlobals();
});

async function open(profile: Parameters<typeof startNetworkPeer>[0] = {}) {
  peer = await startNetworkPeer({ firmware: '0.9.0', ...profile });
  await connectNetworkDevice(peer.host);
  const before = configRequests().length;
  const view = renderAt('/device-config', <DeviceConfigScreen />);
  await waitFor(() => expect(screen.queryByText('Loading configuration…')).toBeNull());
  return { ...view, readsOnOpening: () => configRequests().length - before };
}
const configRequests = () => peer!.requests().filter((r) => r.c === 43);
const tab = (name: string) => screen.queryByRole('tab', { name });
const field = (label: string) => screen.getByLabelText(label) as HTMLInputElement;
const press = (name: string) => act(async () => fireEvent.click(screen.getByRole('button', { name })));

describe('opening', () => {
  it('asks once for the configuration, even under the double mount', async () => {
    const view = await open();
    expect(view.readsOnOpening()).toBe(1);
    expect(tab('Mode')?.getAttribute('aria-selected')).toBe('true');
  });

  it.each([
    ['0.4.7', false],
    ['0.4.8', true],
  ])('firmware %s: Password tab %s', async (firmware, shown) => {
    await open({ firmware });
    expect(Boolean(tab('Password'))).toBe(shown);
  });

  it('a refusal shows the load error', async () => {
    peer = await startNetworkPeer({ firmware: '0.9.0', wsPassword: 'pw' });
    // The connection's own read is refused too; the screen shows what it gets.
    await connectNetworkDevice(peer.host);
    renderAt('/device-config', <DeviceConfigScreen />);
    await waitFor(() => expect(screen.getByText('Failed to load configuration')).toBeTruthy());
  });

  it('the instrument disconnecting leaves the screen (and the route guard then leaves the Device screen)', async () => {
    const view = await open();
    await act(async () => useStore.getState().disconnect());
    await waitFor(() => expect(view.path()).toBe('/'));
  });
});

describe('editing and saving', () => {
  it('Cleaning 12, Save & restart: saved, back on the Device screen, the instrument committed it', async () => {
    const view = await open();
    fireEvent.click(tab('Timing')!);
    fireEvent.change(field('Cleaning (s)'), { target: { value: '12' } });
    await press('Save & restart');
    await waitFor(() => expect(useStore.getState().snackbar).toEqual({ message: 'Configuration saved', kind: 'ok' }));
    expect(view.path()).toBe('/device');
    await until(() => peer!.instrument.committed.v1 === 12);
    expect(peer!.instrument.record.protocolErrors()).toEqual([]);
  });

  it('fixed mode has Calc; going portable from Calc returns to Mode, and the Calc values still go out', async () => {
    await open({ operatingMode: 1 });
    fireEvent.click(tab('Calc')!);
    fireEvent.change(field('Kc CO₂ GSS'), { target: { value: '1.7' } });
    fireEvent.click(tab('Mode')!);
    fireEvent.click(screen.getByRole('button', { name: 'Fixed' }));
    fireEvent.click(screen.getByRole('option', { name: 'Portable' }));
    expect(tab('Calc')).toBeNull();
    await press('Save & restart');
    await waitFor(() => expect(configRequests().at(-1)).toMatchObject({ v: 0, kc: [1.7, 1, 1, 1] }));
  });

  it('mismatched passwords: the text at once, the alert on save, nothing sent', async () => {
    await open();
    fireEvent.click(tab('Password')!);
    fireEvent.change(field('New password'), { target: { value: 'abcd' } });
    fireEvent.change(field('Confirm password'), { target: { value: 'abce' } });
    expect(screen.getByText('Passwords do not match')).toBeTruthy();
    const sent = configRequests().length;
    await press('Save & restart');
    expect(screen.getByTestId('mismatch-alert').textContent).toContain('Failed to save configuration');
    expect(configRequests()).toHaveLength(sent);
  });

  it('a refused save shows the save error and stays', async () => {
    const view = await open();
    peer!.instrument.faults.add({ op: 'ws', code: 43, refuse: true });
    (peer!.server as unknown as { password: string }).password = 'pw';
    await press('Save & restart');
    await waitFor(() => expect(useStore.getState().snackbar).toEqual({ message: 'Failed to save configuration', kind: 'err' }));
    expect(view.path()).toBe('/device-config');
  });
});
