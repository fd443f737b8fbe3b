// The network instrument of tools/sim, started in this process on a free loopback port: the test holds the
// model (its record of traffic and its fault knobs) as well as the server.
import {
  Instrument,
  NetworkInstrumentServer,
  SystemClock,
  makeProfile,
  type InstrumentOptions,
  type InstrumentProfile,
  type StreamDef,
} from '../../../tools/sim/src/index.js';

export interface NetworkPeer {
  instrument: Instrument;
  server: NetworkInstrumentServer;
  port: number;
  /** What the operator types into the host field. */
  host: string;
  close(): Promise<void>;
}

export interface PeerStreams {
  /**
   * CO₂ (53a4): flat at `start` for `holdSec` after the acquisition starts, then rising `perSec` ppm/s, with
   * noise of ± `noise` ppm.
   */
  co2?: { start: number; perSec: number; holdSec?: number; noise?: number };
  /** The flow stream (53a1) as a constant in L/min, its own unit; by default it follows the set point. */
  flowLpm?: number;
  /** The supply voltage (53a2), V. */
  supplyVoltage?: number;
}

/** A profile of the current firmware with the streams changed as asked. */
export function peerProfile(streams: PeerStreams = {}, over: Partial<InstrumentProfile> = {}): InstrumentProfile {
  const profile = makeProfile(over);
  const set = (id: string, change: (s: StreamDef) => void) => {
    const s = profile.groups.flatMap((g) => g.streams).find((x) => x.id === id);
    if (!s) throw new Error(`the profile has no stream ${id}`);
    change(s);
  };
  if (streams.co2) {
    const c = streams.co2;
    set('53a4', (s) => (s.gen = { kind: 'ramp', start: c.start, perSec: c.perSec, holdSec: c.holdSec, noise: c.noise }));
  }
  if (streams.flowLpm !== undefined) {
    const v = streams.flowLpm;
    set('53a1', (s) => (s.gen = { kind: 'const', value: v }));
  }
  if (streams.supplyVoltage !== undefined) {
    const v = streams.supplyVoltage;
    set('53a2', (s) => (s.gen = { kind: 'const', value: v }));
  }
  return profile;
}

export async function startNetworkPeer(profile: InstrumentProfile, options: InstrumentOptions = {}): Promise<NetworkPeer> {
  const instrument = new Instrument(profile, new SystemClock(), options);
  const server = new NetworkInstrumentServer(instrument, { port: 0, host: '127.0.0.1' });
  const port = await server.start();
  return {
    instrument,
    server,
    port,
    host: `127.0.0.1:${port}`,
    close: async () => {
      await server.close();
      instrument.shutdown();
    },
  };
}

/** Changes a stream's constant value while the peer runs (the next values it sends carry it). */
export function setConstant(peer: NetworkPeer, id: string, value: number): void {
  const s = peer.instrument.streams().find((x) => x.id === id);
  if (!s) throw new Error(`the peer has no stream ${id}`);
  s.gen = { kind: 'const', value };
}
