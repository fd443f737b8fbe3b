// The Device configuration screen over Bluetooth LE against the simulated instrument behind the in-process host.
import { afterEach, describe, expect, it } from 'vitest';
import { act, cleanup, fireEvent, screen } from '@testing-library/react';
import { advance, closeRig, namedProfile, rig } from '../instrument/rig';
import { renderAt } from './render';

afterEach(() => {
  cleanup();
  closeRig();
});

/** Moves fake time on until `check` holds (bounded). */
async function until(check: () => boolean, limitMs = 20_000) {
  for (let t = 0; t < limitMs; t += 10) {
    if (check()) return;
    await act(() => advance(10));
  }
  throw new Error('condition not met in time');
}

async function open(profile = namedProfile('tarn-0.9.0')) {
  const r = await rig({ instrument: profile });
  const connecting = r.m.ble.connectBleDevice(r.ins!.address, 'TARN-0042', -58);
  for (let t = 0; t < 5000 && !r.state().instrument; t += 10) await advance(10);
  await connecting;
  const { DeviceConfigScreen } = await import('@/screens/deviceConfig');
  const view = renderAt('/device-config', <DeviceConfigScreen />);
  await until(() => !screen.queryByText('Loading configuration…'));
  return { ...r, view };
}

describe('over Bluetooth LE', () => {
  it('the Password tab says it is for the network only; a save writes the change and commits', async () => {
    const r = await open();
    fireEvent.click(screen.getByRole('tab', { name: 'Password' }));
    expect(screen.getByText('Available only over the network connection')).toBeTruthy();
    expect(screen.queryByLabelText('New password')).toBeNull();
    fireEvent.click(screen.getByRole('tab', { name: 'Timing' }));
    fireEvent.change(screen.getByLabelText('Cleaning (s)'), { target: { value: '12' } });
    r.ins!.record.clear();
    fireEvent.click(screen.getByRole('button', { name: 'Save & restart' }));
    await until(() => r.state().snackbar?.message === 'Configuration saved');
    expect(r.ins!.record.of('write').map((w) => w.char)).toEqual(['5432', '5431']);
    await until(() => r.ins!.committed.v1 === 12);
    expect(r.ins!.record.protocolErrors()).toEqual([]);
  });

  it('a timing block that cannot be read shows the load error', async () => {
    await open(namedProfile('tarn-0.9.0', { overrides: { '5432': { kind: 'short', length: 20 } } }));
    expect(screen.getByText('Failed to load configuration')).toBeTruthy();
  });
});
