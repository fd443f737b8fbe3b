// The Device screen from the store, and its start road against the network peer.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { act, cleanup, fireEvent, screen, waitFor, within } from '@testing-library/react';
import { listHcs } from '@/lib/db';
import { disconnectNetworkDevice, connectNetworkDevice } from '@/lib/instrument/network';
import { abortReconnect } from '@/lib/reconnect';
import { useStore } from '@/lib/store';
import { DeviceScreen, DeviceScreenServicesContext, leadingNumber, noDeviceScreenServices, type GloService } from '@/screens/device';
import { uptimeText } from '@/screens/device/uptime';
import { startNetworkPeer, until, useNodeWebSocket, type NetworkPeer } from '../network/peer';
import { instrument, renderAt, resetAll, sensor } from './render';

beforeEach(() => resetAll());
afterEach(() => cleanup());

const show = (patch: Parameters<typeof instrument>[0] = {}, sensors = [sensor('53a4')]) => {
  useStore.setState({ instrument: instrument(patch), sensors, sensorMode: 'paused' });
  return renderAt('/device', <DeviceScreen />);
};
const button = (name: string | RegExp) => screen.queryByRole('button', { name });
const field = (label: string) => screen.queryByLabelText(label) as HTMLInputElement | null;

describe('what the Device screen shows', () => {
  it('names the instrument and its link', async () => {
    show({ uptime: 3700 });
    expect(screen.getByTestId('device-name').textContent).toBe('TARN-0042');
    expect(screen.getByTestId('device-kind').textContent).toBe('Flux chamber · Portable · 0.9.0');
    expect(screen.getByTestId('device-link').textContent).toBe('-58 dBm · Portable');
    expect(screen.getByTestId('device-place').textContent).toBe('P-01 · up 1h 1m');
    await waitFor(() => expect(screen.getByText('Portable · 0.068421 m')).toBeTruthy());
  });

  it.each([
    // case, instrument, sensors, Configure, GSS filter, zero toggle
    ['a Cuvelo', { model: 'Cuvelo' as const, fwVersion: '0.9.0' }, ['53a4'], false, false, false],
    ['a TARN on 0.6.35', { fwVersion: '0.6.35' }, ['53a4'], true, false, false],
    ['a TARN on 0.6.36 with CO₂ GSS', { fwVersion: '0.6.36' }, ['53a4'], true, true, true],
    ['a TARN on 0.6.36 with CO₂ GSS and Licor', { fwVersion: '0.6.36' }, ['53a4', '53aa'], true, true, false],
    ['a TARN on 0.9.0 without CO₂ GSS', {}, ['53aa'], true, false, false],
  ])('%s', (_name, patch, ids, configure, filter, zero) => {
    show(patch, ids.map((id) => sensor(id)));
    expect(Boolean(button('Configure'))).toBe(configure);
    expect(Boolean(field('GSS digital filter'))).toBe(filter);
    expect(Boolean(screen.queryByText('Set GSS zero'))).toBe(zero);
  });

  it('fixed mode shows the cycle card and no peripherals; portable the chamber card', () => {
    show({ operatingMode: 1 });
    expect(screen.getByText('Acquisition cycle')).toBeTruthy();
    expect(screen.getByText('Autonomous mode. Cycles run automatically at the configured interval.')).toBeTruthy();
    expect(screen.queryByText('Peripherals')).toBeNull();
    cleanup();
    show();
    expect(screen.getByText('Peripherals')).toBeTruthy();
    expect(screen.getByText('Accumulation chamber')).toBeTruthy();
    expect(screen.getByText('External GPS tracker')).toBeTruthy();
  });

  it('no rssi, no sampling point, no uptime: no dBm part and no map line', () => {
    show({ rssi: 0, samplingPoint: '', uptime: 0 });
    expect(screen.getByTestId('device-link').textContent).toBe('Portable');
    expect(screen.queryByTestId('device-place')).toBeNull();
  });

  it.each([
    [0, ''],
    [59, 'up 0m'],
    [3700, 'up 1h 1m'],
    [-5, ''],
  ])('uptime %d s reads %j', (s, text) => expect(uptimeText(s)).toBe(text));

  it('sensors: values with two decimals or a dash, the status line, hidden ones left out', () => {
    show({}, [
      sensor('53a4', { value: 412.345 }),
      sensor('53a1', { value: null }),
      sensor('53a7', { status: 'err' }),
      sensor('53a8', { status: 'off' }),
      sensor('53a9', { hidden: true }),
    ]);
    expect(within(screen.getByTestId('sensor-53a4')).getByText(/412\.35/)).toBeTruthy();
    expect(within(screen.getByTestId('sensor-53a1')).getByText(/—/)).toBeTruthy();
    expect(screen.queryByTestId('sensor-53a9')).toBeNull();
    expect(screen.getByTestId('sensor-status').textContent).toBe('2 ready · 1 err · 1 off');
    expect(within(screen.getByTestId('sensor-53a7')).getByText('Error')).toBeTruthy();
  });

  it('the GLO card appears only with a GLO service that is supported', async () => {
    const glo: GloService = {
      GLO_SUPPORTED: true, loadSavedGlo: vi.fn(async () => undefined), connectGlo: vi.fn(async () => false),
      forgetGlo: vi.fn(async () => undefined), disconnectGlo: vi.fn(async () => undefined),
      startGloDiscovery: vi.fn(async () => undefined), stopGloDiscovery: vi.fn(async () => undefined),
    };
    show();
    expect(screen.queryByText('Live GPS (Garmin GLO 2)')).toBeNull();
    cleanup();
    useStore.setState({ gloDevices: [{ mac: 'AA:BB:CC:DD:EE:FF', name: 'GLO 2', bonded: true }] });
    renderAt('/device', <DeviceScreen />, (ui) => (
      <DeviceScreenServicesContext.Provider value={{ ...noDeviceScreenServices, glo }}>{ui}</DeviceScreenServicesContext.Provider>
    ));
    expect(screen.getByText('Live GPS (Garmin GLO 2)')).toBeTruthy();
    fireEvent.click(screen.getByText('GLO 2'));
    await waitFor(() => expect(useStore.getState().snackbar?.message).toBe('Could not connect to the GLO'));
    expect(glo.loadSavedGlo).toHaveBeenCalled();
  });
});

describe('chamber heights', () => {
  it('an empty table gets exactly the two defaults, once, under a double mount', async () => {
    show();
    await waitFor(() => expect(screen.getByText('Portable · 0.068421 m')).toBeTruthy());
    expect((await listHcs()).map((h) => [h.label, h.value])).toEqual([
      ['Portable', 0.068421],
      ['Fixed', 0.106082],
    ]);
  });

  it.each([
    // value typed, accepted
    ['0,07', false],
    ['0.07', true],
    ['abc', false],
    ['0', false],
    ['  0.07 m', true],
  ])('a new height of %j is accepted: %s', async (value, accepted) => {
    show();
    await waitFor(() => expect(screen.getByText('Portable · 0.068421 m')).toBeTruthy());
    fireEvent.click(button('+')!);
    fireEvent.change(field('Label')!, { target: { value: ' Tall ' } });
    fireEvent.change(field('Height (m)')!, { target: { value } });
    await act(async () => fireEvent.click(button('Save')!));
    if (accepted) {
      await waitFor(() => expect(screen.queryByRole('dialog')).toBeNull());
      expect(useStore.getState().chamberHc).toBe(0.07);
      expect((await listHcs()).at(-1)).toMatchObject({ label: 'Tall', value: 0.07 });
    } else {
      expect(screen.getByRole('dialog')).toBeTruthy();
      expect(await listHcs()).toHaveLength(2);
    }
  });

  it.each([
    ['1,5', Number.NaN],
    ['0,07', Number.NaN],
    ['12abc', 12],
    ['1.5e-3', 0.0015],
    [' -2.5', -2.5],
    ['.5', 0.5],
    ['abc', Number.NaN],
    ['', Number.NaN],
  ])('the leading number of %j is %d', (text, n) => expect(leadingNumber(text)).toBe(n));
});

describe('starting an acquisition against the network peer', () => {
  let peer: NetworkPeer | null = null;
  beforeEach(() => useNodeWebSocket());
  afterEach(async () => {
    abortReconnect('instrument');
    await disconnectNetworkDevice();
    await peer?.close();
    peer = null;
    vi.unstubAllGlobals();
  });

  async function connected() {
    peer = await startNetworkPeer({ firmware: '0.9.0' });
    await connectNetworkDevice(peer.host);
    return renderAt('/device', <DeviceScreen />);
  }
  const manualSampling = () => peer!.requests().filter((r) => r.c === 30);

  it('sends the card parameters and opens the live screen', async () => {
    const view = await connected();
    fireEvent.click(screen.getByRole('button', { name: '1 s' }));
    fireEvent.click(screen.getByRole('option', { name: '2 s' }));
    fireEvent.change(field('MFC Setpoint (sccm)')!, { target: { value: '650' } });
    fireEvent.click(button('Start acquisition')!);
    await until(() => manualSampling().length > 0);
    expect(manualSampling()).toEqual([{ c: 30, v: true, s: 650, i: 2000, f: 64, sz: true, z: 417 }]);
    await waitFor(() => expect(view.path()).toBe('/live'));
  });

  it.each(['', 'abc', '1.5', '-1', '2147483648'])('an MFC setpoint of %j is refused: the error, nothing sent', async (mfc) => {
    const view = await connected();
    useStore.setState({ acquisitionSeries: { '53a4': [{ t: 0, v: 1 }] } });
    fireEvent.change(field('MFC Setpoint (sccm)')!, { target: { value: mfc } });
    fireEvent.click(button('Start acquisition')!);
    await waitFor(() => expect(useStore.getState().snackbar?.kind).toBe('err'));
    expect(useStore.getState().snackbar?.message).toMatch(/whole numbers/);
    expect(useStore.getState().confirm).toBeNull();
    expect(useStore.getState().acquisitionSeries['53a4']).toHaveLength(1);
    expect(manualSampling()).toEqual([]);
    expect(view.path()).toBe('/device');
  });
});
