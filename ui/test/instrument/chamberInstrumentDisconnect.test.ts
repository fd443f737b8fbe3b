// The instrument's Disconnect, over either link, and its Give up after its link dropped end the chamber with it,
// whatever the chamber is doing at the moment of the press: nothing of it comes back by itself, connected with no
// instrument.
import { afterEach, describe, expect, it, vi } from 'vitest';
import { startNetworkPeer, useNodeWebSocket, type NetworkPeer } from '../network/peer';
import { advance, closeRig, rig } from './rig';

type Rig = Awaited<ReturnType<typeof rig>>;
type Press = () => Promise<void>;

const A = 'D0:3E:11:22:33:44';

let peer: NetworkPeer | null = null;

afterEach(async () => {
  closeRig();
  await peer?.close();
  peer = null;
  vi.unstubAllGlobals();
});

/**
 * Connects the instrument over a link; answers the rig and the press that ends the instrument. `lazy`: the press reaches the chamber only after loading its module (the shell's services load on demand), so a
 * connection already under way may take a step first; it must be ended all the same.
 */
const links: Record<string, () => Promise<{ r: Rig; press: Press; lazy?: boolean }>> = {
  'Bluetooth LE': async () => {
    const r = await rig({ chambers: [{ address: A }] });
    await r.m.ble.connectBleDevice(r.ins!.address, 'TARN-0042', -58);
    return { r, press: () => r.m.ble.disconnectBleDevice(r.ins!.address) };
  },
  'Bluetooth LE, by Give up once its link dropped': async () => {
    const r = await rig({ chambers: [{ address: A }] });
    await r.m.ble.connectBleDevice(r.ins!.address, 'TARN-0042', -58);
    const { giveUpInstrument } = await import('@/shell/giveUp');
    const { defaultShellServices } = await import('@/shell/services');
    // The instrument stays away: its reconnect runs, and the overlay with its Give up shows, from here on.
    r.ins!.refuseConnections = true;
    r.ins!.dropLink();
    // The host's watch of the link tells within 2 s.
    await advance(2000);
    expect(r.m.reconnect.isReconnecting('instrument')).toBe(true);
    return { r, press: () => giveUpInstrument(defaultShellServices), lazy: true };
  },
  network: async () => {
    const r = await rig({ instrument: null, chambers: [{ address: A }] });
    useNodeWebSocket();
    peer = await startNetworkPeer();
    const network = await import('@/lib/instrument/network');
    await network.connectNetworkDevice(peer.host);
    expect(r.state().instrument?.connection).toBe('wifi');
    return { r, press: () => network.disconnectNetworkDevice() };
  },
};

/** Brings the chamber to a moment and presses there; answers the press. */
const moments: Record<string, (r: Rig, press: Press) => Promise<void>> = {
  'its reconnect has begun and made no attempt yet': async (r, press) => {
    await r.m.chamber.connectChamber(A, 'Corvane Chamber', -64);
    let pressed: Promise<void> | null = null;
    // The overlay appears before the loop's first attempt: the press lands right there.
    const stop = r.m.store.useStore.subscribe((s, before) => {
      if (pressed === null && s.reconnect.chamber !== null && before.reconnect.chamber === null) {
        expect(r.chambers[0].record.of('connect')).toHaveLength(1);
        pressed = press();
      }
    });
    r.chambers[0].dropLink();
    await advance(2100);
    stop();
    expect(pressed).not.toBeNull();
    await pressed;
  },
  'its reconnect is in an attempt': async (r, press) => {
    await r.m.chamber.connectChamber(A, 'Corvane Chamber', -64);
    r.chambers[0].faults.add({ op: 'read', char: '7000', delayMs: 3000, times: 1 });
    r.chambers[0].dropLink();
    await advance(2500);
    expect([r.m.reconnect.isReconnecting('chamber'), r.state().chamberConnecting]).toEqual([true, true]);
    await press();
  },
  'its reconnect waits between two attempts': async (r, press) => {
    await r.m.chamber.connectChamber(A, 'Corvane Chamber', -64);
    r.chambers[0].refuseConnections = true;
    r.chambers[0].dropLink();
    await advance(2100);
    expect(r.chambers[0].record.of('connectRefused').length).toBeGreaterThan(0);
    expect([r.m.reconnect.isReconnecting('chamber'), r.state().chamberConnecting]).toEqual([true, false]);
    await press();
  },
  'the operator\'s connection has just begun': async (r, press) => {
    const connecting = r.m.chamber.connectChamber(A, 'Corvane Chamber', -64).catch((e: Error) => e.message);
    await press();
    expect(await connecting).toBe(r.m.chamber.CHAMBER_DISCONNECTED_WHILE_CONNECTING);
  },
  'a scan is looking for it': async (r, press) => {
    await r.m.chamber.scanForChambers();
    expect(r.state().chamberScanning).toBe(true);
    await press();
  },
};

describe('the instrument\'s Disconnect and the chamber', () => {
  const cases = Object.keys(links).flatMap((link) => Object.keys(moments).map((moment) => [link, moment] as const));

  it.each(cases)('over %s, when %s: the chamber ends with the instrument and stays away', async (link, moment) => {
    const { r, press, lazy } = await links[link]();
    let connectsAtPress = 0;
    await moments[moment](r, () => {
      connectsAtPress = r.chambers[0].record.of('connect').length;
      return press();
    });
    if (lazy) connectsAtPress = r.chambers[0].record.of('connect').length;
    // Ended by the press itself, not by a later look at a flag.
    expect(r.m.reconnect.isReconnecting('chamber')).toBe(false);
    expect(r.state().reconnect.chamber).toBeNull();

    // The chamber would take a connection now: nothing may ask for one.
    r.chambers[0].refuseConnections = false;
    r.chambers[0].faults.clear();
    await advance(10_000);
    expect(r.chambers[0].record.of('connect')).toHaveLength(connectsAtPress);
    expect(r.chambers[0].isConnected()).toBe(false);
    expect(r.state()).toMatchObject({
      instrument: null,
      chamberScanning: false,
      chamberConnecting: false,
      chamberFwVersion: null,
      reconnect: { instrument: null, chamber: null },
    });
    expect(r.state().peripherals.find((p) => p.kind === 'chamber') ?? { connected: false }).toMatchObject({ connected: false });
    expect(r.state().sensors.filter((s) => s.id.startsWith('53b'))).toEqual([]);
  });
});
