// The Device configuration screen over Bluetooth LE against the simulated instrument behind the in-process host.
import { afterEach, describe, expect, it } from 'vitest';
import { act, cleanup, fireEvent, screen } from '@testing-library/react';
import { makeProfile } from '../../../tools/sim/src/index';
import { advance, closeRig, namedProfile, rig, type InstrumentProfile } from '../instrument/rig';
import { renderAt } from './render';

afterEach(() => {
  cleanup();
  closeRig();
});

/** Moves fake time on until `check` holds (bounded). */
async function until(check: () => boolean, limitMs = 20_000, stepMs = 10) {
  for (let t = 0; t < limitMs; t += stepMs) {
    if (check()) return;
    await act(() => advance(stepMs));
  }
  throw new Error('condition not met in time');
}

/** Opens the screen on the connected instrument and waits until its configuration has been read. */
async function show() {
  const { DeviceConfigScreen } = await import('@/screens/deviceConfig');
  const view = renderAt('/device-config', <DeviceConfigScreen />);
  await until(() => !screen.queryByText('Loading configuration…'));
  return view;
}

async function open(profile: InstrumentProfile = namedProfile('tarn-0.9.0')) {
  const r = await rig({ instrument: profile });
  const connecting = r.m.ble.connectBleDevice(r.ins!.address, 'TARN-0042', -58);
  for (let t = 0; t < 5000 && !r.state().instrument; t += 10) await advance(10);
  await connecting;
  return { ...r, view: await show() };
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

/**
 * Every field the screen offers, tab by tab, in order: text fields by their value, switches by their state.
 * With `edit`, each is changed first (a new value of the same shape, a switch flipped, a data logger added).
 */
function fields(edit: boolean): Record<string, string> {
  const out: Record<string, string> = {};
  const tabs = screen.getAllByRole('tab').map((t) => t.textContent ?? '');
  for (const name of tabs) {
    fireEvent.click(screen.getByRole('tab', { name }));
    if (edit) {
      const switches = screen.queryAllByRole('switch').length;
      for (let k = 0; k < switches; k++) fireEvent.click(screen.getAllByRole('switch')[k]!);
      const add = screen.queryByRole('button', { name: 'Add IP address' });
      if (add) fireEvent.click(add);
    }
    const boxes = () => screen.queryAllByRole('textbox') as HTMLInputElement[];
    for (const [k, box] of boxes().entries()) {
      if (edit) {
        const v = box.value;
        const next =
          box.placeholder === '0.0.0.0' || /^\d+\.\d+\.\d+\.\d+$/.test(v) ? `10.1.2.${k + 1}`
            : v.trim() !== '' && Number.isFinite(Number(v)) ? String(Math.trunc(Number(v)) + 3)
              : `${v}x`;
        fireEvent.change(box, { target: { value: next } });
      }
      out[`${name} ${box.getAttribute('aria-label') ?? box.placeholder} #${k}`] = boxes()[k]!.value;
    }
    screen.queryAllByRole('switch').forEach((sw, k) => (out[`${name} switch #${k}`] = sw.getAttribute('aria-checked')!));
  }
  return out;
}

describe('what the form offers is what the save writes', () => {
  // 0.6.20: NTP server and data loggers exist but go over Bluetooth LE only from 0.6.24, GSS from 0.6.36;
  // 0.6.35: the GSS settings go over Bluetooth LE only from 0.6.36.
  it.each([
    ['0.6.20', ['NTP server', 'GSS', 'Dataloggers']],
    ['0.6.35', ['GSS']],
  ])('on %s every field shown comes back as it was saved; %j say they are for the network', async (fw, notes) => {
    const r = await open(makeProfile({ firmware: fw, operatingMode: 1 }));
    const typed = fields(true);
    expect(Object.keys(typed).length).toBeGreaterThan(20);
    const shownNotes: string[] = [];
    for (const name of screen.getAllByRole('tab').map((t) => t.textContent ?? '')) {
      fireEvent.click(screen.getByRole('tab', { name }));
      for (const note of screen.queryAllByTestId('network-only')) {
        const section = note.previousElementSibling?.textContent ?? '';
        shownNotes.push(note.textContent!.startsWith('NTP server') ? 'NTP server' : section);
      }
    }
    expect(shownNotes.filter((n) => n !== 'Password' && n !== '')).toEqual(notes);

    let dropped = false;
    const watch = r.m.store.useStore.subscribe((s) => (dropped ||= s.instrument === null));
    fireEvent.click(screen.getByRole('button', { name: 'Save & restart' }));
    await until(() => r.state().snackbar?.message === 'Configuration saved');
    cleanup();
    // The instrument stores the configuration and restarts; the reconnect brings it back.
    await until(() => dropped && r.state().instrument !== null && r.state().reconnect.instrument === null, 60_000, 100);
    watch();
    expect(r.ins!.restarts).toHaveLength(1);
    await show();
    expect(fields(false)).toEqual(typed);
    expect(r.ins!.record.protocolErrors()).toEqual([]);
  }, 120_000);
});
