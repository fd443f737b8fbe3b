// An accumulation chamber (0x5301) passes the host's six-character scan filter with the instrument (0x5300):
// the Connect screen lists only the instrument, and a chamber connected as the instrument is refused.
import { afterEach, describe, expect, it } from 'vitest';
import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { I18nextProvider } from 'react-i18next';
import { i18n } from '@/i18n';
import { en } from '@/i18n/locales/en';
import { advance, closeRig, rig } from '../instrument/rig';

const CHAMBER = 'D0:3E:11:22:33:44';

afterEach(() => {
  cleanup();
  closeRig();
});

async function bleCard() {
  const r = await rig({ chambers: [{ address: CHAMBER }] });
  r.state().setTab('ble');
  // After the rig, so that the card and its context share the rig's fresh modules.
  const { BleCard } = await import('@/screens/connect/BleCard');
  const { OnboardingProvider } = await import('@/onboarding');
  render(
    <I18nextProvider i18n={i18n}>
      <OnboardingProvider>
        <BleCard scan={{ run: 1, startedAt: Date.now() }} />
      </OnboardingProvider>
    </I18nextProvider>,
  );
  return r;
}

describe('the instrument list', () => {
  it('a chamber and an instrument in one scan give one instrument row', async () => {
    const r = await bleCard();
    fireEvent.click(screen.getByText('Scan'));
    await act(() => advance(2500));
    const reported = new Set(r.host.emitted.filter((e) => e.event === 'ble://scan').map((e) => (e.payload as { id: string }).id));
    expect(reported).toEqual(new Set([r.ins!.address, CHAMBER]));
    expect(r.state().bleDevices.map((d) => d.id)).toEqual([r.ins!.address]);
    expect(screen.getByText('TARN-0042')).toBeTruthy();
    expect(screen.queryByText('Corvane Chamber')).toBeNull();
  });

  it('a chamber scan lists the chamber and never a second instrument', async () => {
    const r = await rig({ instrument: null, chambers: [{ address: CHAMBER }] });
    const { Instrument, namedProfile } = await import('../instrument/rig');
    // The rig's host knows only its own peers: this one stands beside them, off the instrument link.
    r.host.peripherals.push(new Instrument(namedProfile('tarn-0.9.0'), r.clock, { runSchedule: false }));
    const listed = new Set<string>();
    r.m.store.useStore.subscribe((s) => s.chamberScanResults.forEach((x) => listed.add(x.id)));
    await r.m.chamber.scanForChambers();
    await act(() => advance(100));
    expect([...listed]).toEqual([CHAMBER]);
    expect(r.chambers[0].isConnected()).toBe(true);
    (r.host.peripherals.at(-1) as InstanceType<typeof Instrument>).shutdown();
  });
});

describe('a chamber connected as the instrument', () => {
  it('ends with the chamber error, an empty store and the chamber let go', async () => {
    const r = await bleCard();
    r.state().setBleDevices([{ id: CHAMBER, name: 'Corvane Chamber', kind: 'ble', rssi: -64, address: CHAMBER }]);
    await act(async () => undefined);
    fireEvent.click(screen.getByText('Corvane Chamber'));
    await act(() => advance(500));
    expect(r.state().snackbar).toEqual({ message: en.connect.chamberNotInstrument, kind: 'err' });
    expect(r.state().instrument).toBeNull();
    expect(r.state().sensors).toEqual([]);
    expect(r.state().connecting).toBe(false);
    expect(r.state().reconnect.instrument).toBeNull();
    expect(r.chambers[0].isConnected()).toBe(false);
    expect(r.state().recentDevices).toEqual([]);
  });

  it('the link rejects with its own error and reads nothing of the chamber as an instrument', async () => {
    const r = await rig({ chambers: [{ address: CHAMBER }] });
    await expect(r.m.ble.connectBleDevice(CHAMBER, 'Corvane Chamber', -64)).rejects.toThrow(r.m.ble.CHAMBER_NOT_INSTRUMENT);
    expect(r.state().instrument).toBeNull();
    expect(r.chambers[0].record.of('read')).toEqual([]);
  });
});
