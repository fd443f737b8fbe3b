// The Maintenance screen over Bluetooth LE: the Cuvelo's calibration and a board's configuration dialog,
// against the simulated instrument behind the in-process host.
import { afterEach, describe, expect, it } from 'vitest';
import { act, cleanup, fireEvent, screen } from '@testing-library/react';
import { vi } from 'vitest';
import { BOARD, decodeCuvelo, FirmwareServer } from '../../../tools/sim/src/index';
import { advance, closeRig, namedProfile, rig } from '../instrument/rig';
import { renderAt } from './render';

let server: FirmwareServer | null = null;

afterEach(async () => {
  cleanup();
  closeRig();
  await server?.close();
  server = null;
  vi.unstubAllEnvs();
});

async function until(check: () => boolean, limitMs = 60_000) {
  for (let t = 0; t < limitMs; t += 10) {
    if (check()) return;
    await act(() => advance(10));
  }
  throw new Error(`condition not met in time: ${check.toString()} ${JSON.stringify(useStoreNow())}`);
}

let useStoreNow: () => unknown = () => null;

async function open(profile: ReturnType<typeof namedProfile>) {
  // The firmware tab asks for the boards' releases: a server on loopback that offers none.
  server = new FirmwareServer();
  vi.stubEnv('VITE_SLUICE_FIRMWARE_URL', `http://127.0.0.1:${await server.start()}`);
  const r = await rig({ instrument: profile });
  const connecting = r.m.ble.connectBleDevice(r.ins!.address, profile.name ?? 'TARN', -58);
  for (let t = 0; t < 5000 && !r.state().instrument; t += 10) await advance(10);
  await connecting;
  const { MaintenanceScreen } = await import('@/screens/maintenance');
  useStoreNow = () => r.state().snackbar;
  renderAt('/device-maintenance', <MaintenanceScreen />);
  return r;
}
const field = (label: string) => screen.getByLabelText(label) as HTMLInputElement;

describe('the Cuvelo calibration', () => {
  it.each([
    // the slope typed, the saved slope (null: refused before writing)
    ['1.5e-3', 0.0015],
    ['12abc', 12],
    ['abc', null],
    ['1,5', null],
  ])('a slope of %j saves %j', async (text, saved) => {
    const r = await open(namedProfile('cuvelo-0.9.0'));
    await until(() => screen.queryByLabelText('CH₄ slope (a)') !== null);
    expect(field('CH₄ slope (a)').value).toBe('1');
    fireEvent.change(field('CH₄ slope (a)'), { target: { value: text } });
    r.ins!.record.clear();
    fireEvent.click(screen.getByRole('button', { name: 'Save & restart' }));
    if (saved === null) {
      expect(r.state().snackbar).toEqual({ message: 'All fields must be valid numbers.', kind: 'err' });
      await act(() => advance(100));
      expect(r.ins!.record.of('write')).toEqual([]);
      return;
    }
    await until(() => r.state().snackbar?.message === 'Command sent');
    const writes = r.ins!.record.of('write');
    expect(writes.map((w) => w.char)).toEqual(['5500', '5431']);
    expect(decodeCuvelo(writes[0]!.bytes!).ch4A).toBeCloseTo(saved, 6);
    expect(Buffer.from(writes[1]!.bytes!).toString('hex')).toBe('04000000');
  });

  it('a block the instrument cannot give says the calibration is unavailable', async () => {
    await open(namedProfile('cuvelo-0.9.0', { overrides: { '5500': { kind: 'short', length: 29 } } }));
    await until(() => screen.queryByText('Calibration config is unavailable on this device.') !== null);
  });
});

describe('a board configuration', () => {
  it('reads, refuses a field that is no number, saves with the read-back', async () => {
    const r = await open(namedProfile('tarn-0.9.0', { boards: [{ type: BOARD.AcCh, version: '1.0.0' }] }));
    await until(() => Array.isArray(r.state().detectedVexels) && !r.state().vexelDetecting);
    fireEvent.click(screen.getByRole('tab', { name: 'Firmware' }));
    fireEvent.click(screen.getByRole('button', { name: 'Configure' }));
    await until(() => screen.queryByLabelText('Move timeout (s)') !== null);
    expect(screen.getByText('Accumulation-chamber VEXEL configuration')).toBeTruthy();
    expect(field('Move timeout (s)').value).toBe('25');
    expect(screen.queryByLabelText('linakReserved')).toBeNull();
    fireEvent.change(field('Move timeout (s)'), { target: { value: 'x' } });
    await act(async () => fireEvent.click(screen.getByRole('button', { name: 'Save' })));
    expect(r.state().snackbar).toEqual({ message: 'Enter a valid number in every field', kind: 'err' });
    fireEvent.change(field('Move timeout (s)'), { target: { value: '40' } });
    fireEvent.click(screen.getByRole('switch'));
    fireEvent.click(screen.getByRole('button', { name: 'Save' }));
    await until(() => r.state().snackbar?.message === 'Configuration saved');
    expect(Array.from(r.ins!.boardConfigs.get(BOARD.AcCh)!)).toEqual([40, 0, 1, 0]);
    expect(screen.queryByLabelText('Move timeout (s)')).toBeNull();
  });

  it('an unanswered read offers Retry, which reads again', async () => {
    const r = await open(namedProfile('tarn-0.9.0', { boards: [{ type: BOARD.Soil, version: '0.6.0' }] }));
    await until(() => Array.isArray(r.state().detectedVexels) && !r.state().vexelDetecting);
    // Strict mode opens the dialog's read twice: both go unanswered.
    r.ins!.faults.add({ op: 'mgmt', code: 14, drop: true, times: 2 });
    fireEvent.click(screen.getByRole('tab', { name: 'Firmware' }));
    fireEvent.click(screen.getByRole('button', { name: 'Configure' }));
    await until(() => screen.queryByText('Could not read the current configuration — the peripheral did not answer.') !== null);
    fireEvent.click(screen.getByRole('button', { name: 'Retry' }));
    await until(() => screen.queryByLabelText('PT100 gain (A)') !== null);
    expect(field('PT100 gain (A)').value).toBe('1');
  });
});
