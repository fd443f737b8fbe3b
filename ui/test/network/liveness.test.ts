import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { connectNetworkDevice } from '@/lib/instrument/network';
import { useStore } from '@/lib/store';
import { endNetworkInstrument, FAKE_TIMERS, letTrafficRun, startNetworkPeer, until, useNodeWebSocket, type NetworkPeer } from './peer';

const initialState = useStore.getState();
const store = () => useStore.getState();
let peer: NetworkPeer | null = null;

beforeEach(() => {
  useNodeWebSocket();
  useStore.setState(initialState, true);
});

afterEach(async () => {
  await endNetworkInstrument();
  vi.useRealTimers();
  await peer?.close();
  peer = null;
  vi.unstubAllGlobals();
});

describe('liveness watch and the time of day', () => {
  it('with the clock set back an hour after the last message, a silent socket is still dropped within 20 s', async () => {
    peer = await startNetworkPeer({ firmware: '0.7.0' });
    vi.useFakeTimers(FAKE_TIMERS);
    await connectNetworkDevice(peer.host);
    await until(() => store().instrument?.batteryPct);
    peer.instrument.faults.silent = true;
    const sent = peer.requests().length;
    vi.setSystemTime(Date.now() - 3_600_000);

    // Time is counted by what the timers were advanced, the time of day having jumped.
    let elapsed = 0;
    let droppedAfter: number | null = null;
    for (let t = 0; t < 50 && droppedAfter === null; t++) {
      await vi.advanceTimersByTimeAsync(500);
      elapsed += 500;
      await letTrafficRun(5);
      if (store().reconnect.instrument !== null) droppedAfter = elapsed;
    }
    expect(droppedAfter).not.toBeNull();
    // Two probes of 4 s, 4 s apart, after the check that still saw the last message.
    expect(droppedAfter).toBeLessThanOrEqual(20000);
    expect(peer.requests().slice(sent).filter((r) => r.c === 15)).toHaveLength(2);
  });
});
