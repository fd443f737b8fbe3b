// The network instrument of the test peers on loopback, and what a test needs around it.
import { vi } from 'vitest';
import { WebSocket } from 'ws';
import { disconnectNetworkDevice } from '@/lib/instrument/network';
import { abortReconnect, isReconnecting } from '@/lib/reconnect';
import {
  Instrument,
  NetworkInstrumentServer,
  SystemClock,
  makeProfile,
  type InstrumentProfile,
} from '../../../tools/sim/src/index';

type FakeTimerOptions = NonNullable<Parameters<typeof vi.useFakeTimers>[0]>;

export interface NetworkPeer {
  instrument: Instrument;
  server: NetworkInstrumentServer;
  port: number;
  /** "127.0.0.1:PORT", the host text an operator would type. */
  host: string;
  url: string;
  close(): Promise<void>;
  /** JSON requests the instrument received, in order. */
  requests(): Record<string, unknown>[];
}

/** Node 20 has no WebSocket of its own: the interface's code gets the `ws` package's one. */
export function useNodeWebSocket() {
  vi.stubGlobal('WebSocket', WebSocket);
}

export async function startNetworkPeer(profile: Partial<InstrumentProfile> = {}): Promise<NetworkPeer> {
  const instrument = new Instrument(makeProfile({ firmware: '0.7.3', ...profile }), new SystemClock(), {
    startDelayMs: 20,
    linkDropDelayMs: 20,
  });
  const server = new NetworkInstrumentServer(instrument, { port: 0 });
  const port = await server.start();
  return {
    instrument,
    server,
    port,
    host: `127.0.0.1:${port}`,
    url: `ws://127.0.0.1:${port}`,
    close: async () => {
      await server.close();
      instrument.shutdown();
    },
    requests: () =>
      instrument.record
        .wsIn()
        .filter((m): m is Record<string, unknown> => typeof m === 'object' && m !== null && !(m instanceof Uint8Array)),
  };
}

/**
 * Waits for a truthy answer while real socket traffic goes on, bounded by real time (fake timers leave
 * `setImmediate` and `performance` alone, see `FAKE_TIMERS`).
 */
export async function until<T>(check: () => T, ms = 3000): Promise<T> {
  const end = performance.now() + ms;
  for (;;) {
    const v = check();
    if (v) return v;
    if (performance.now() > end) throw new Error('condition not met in time');
    await new Promise((r) => setImmediate(r));
  }
}

/** Lets real socket traffic run for a while (real time). */
export async function letTrafficRun(ms = 50) {
  const end = performance.now() + ms;
  while (performance.now() < end) await new Promise((r) => setImmediate(r));
}

/** Fake timers for the link's own waits, real I/O for the sockets. */
export const FAKE_TIMERS: FakeTimerOptions = {
  toFake: ['setTimeout', 'clearTimeout', 'setInterval', 'clearInterval', 'Date'],
};

/** Ends a test's network instrument: its reconnect given up, the link closed, and no reconnect left running. */
export async function endNetworkInstrument() {
  abortReconnect('instrument');
  await disconnectNetworkDevice();
  await until(() => !isReconnecting('instrument'));
}
