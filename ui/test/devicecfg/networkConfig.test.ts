// The configuration over the WebSocket against the network peer: the `Config` request and reply, the save
// with every key, a password, a refusal and silence.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { connectNetworkDevice, disconnectNetworkDevice } from '@/lib/instrument/network';
import { getDeviceConfig, saveDeviceConfig } from '@/lib/instrument/networkConfig';
import { useStore } from '@/lib/store';
import { endNetworkInstrument, FAKE_TIMERS, startNetworkPeer, until, useNodeWebSocket, type NetworkPeer } from '../network/peer';

const initialState = useStore.getState();
let peers: NetworkPeer[] = [];

async function connectedPeer(profile: Parameters<typeof startNetworkPeer>[0] = {}) {
  const p = await startNetworkPeer(profile);
  peers.push(p);
  await connectNetworkDevice(p.host);
  return p;
}

beforeEach(() => {
  useNodeWebSocket();
  useStore.setState(initialState, true);
});

afterEach(async () => {
  await endNetworkInstrument();
  vi.useRealTimers();
  for (const p of peers) await p.close();
  peers = [];
  vi.unstubAllGlobals();
});

describe('getDeviceConfig and saveDeviceConfig', () => {
  it('reads the keys at the reply top level and saves every key; the instrument commits', async () => {
    const p = await connectedPeer({ firmware: '0.9.0' });
    const c = (await getDeviceConfig())!;
    expect(c).toMatchObject({ v: 0, v1: 10, kc: [1, 1, 1, 1], gss: { f: 64, s: true, z: 417 } });
    expect(c).not.toHaveProperty('a');
    expect(await saveDeviceConfig({ ...c, v1: 12, np: 'secret' })).toBe(true);
    const saved = p.requests().filter((r) => r.c === 43).at(-1)!;
    expect(saved).toMatchObject({ c: 43, v1: 12, np: 'secret', v7: c.v7 });
    await until(() => p.instrument.committed.v1 === 12);
    expect(p.instrument.record.protocolErrors()).toEqual([]);
  });

  it('sends the password when one is given; a wrong one is refused (null)', async () => {
    const p = await connectedPeer({ firmware: '0.9.0' });
    // The connection's own Config read carried no password: from now on the instrument asks for one.
    (p.server as unknown as { password: string }).password = 'pw';
    expect(await getDeviceConfig('nope')).toBeNull();
    expect(await getDeviceConfig('pw')).toMatchObject({ v1: 10 });
    expect(p.requests().filter((r) => r.c === 43).slice(-2)).toEqual([{ c: 43, p: 'nope' }, { c: 43, p: 'pw' }]);
  });

  it('answers null after 10000 ms of silence, and false without a connection', async () => {
    const p = await connectedPeer({ firmware: '0.6.9' });
    vi.useFakeTimers(FAKE_TIMERS);
    p.instrument.faults.silent = true;
    let answer: unknown = 'pending';
    void getDeviceConfig().then((c) => (answer = c));
    await vi.advanceTimersByTimeAsync(9990);
    expect(answer).toBe('pending');
    await vi.advanceTimersByTimeAsync(20);
    expect(answer).toBeNull();
    vi.useRealTimers();
    await disconnectNetworkDevice();
    expect(await saveDeviceConfig({ v1: 1 })).toBe(false);
    expect(await getDeviceConfig()).toBeNull();
  });
});

describe('boards over the network', () => {
  it('detects, reads and writes a board configuration through the instrument', async () => {
    const { BOARD } = await import('../../../tools/sim/src/index');
    const p = await connectedPeer({ firmware: '0.9.0', boards: [{ type: BOARD.Multigas, version: '0.6.0' }] });
    const boards = await import('@/lib/instrument/boards');
    expect(await boards.refreshDetectedVexels()).toEqual([{ type: 7, version: '0.6.0' }]);
    expect(p.requests().filter((r) => r.c === 75).map((r) => r.p)).toEqual([1, 2, 3, 4, 5, 6, 7]);
    expect(await boards.setVexelConfig(7, { alphaSenseH2SA: 2, alphaSenseSO2B: -1 })).toBe(true);
    expect(await boards.getVexelConfig(7)).toEqual({ alphaSenseH2SA: 2, alphaSenseH2SB: 0, alphaSenseSO2A: 1, alphaSenseSO2B: -1 });
    expect(p.instrument.record.protocolErrors()).toEqual([]);
  });
});
