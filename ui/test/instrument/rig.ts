// The instrument link against the simulated instrument and chamber behind the in-process host, on Vitest's
// fake timers (the peers' SystemClock follows them). Every rig loads fresh copies of the interface modules,
// so module state (store, manager, links) never leaks from one test into the next.
import { vi } from 'vitest';
import { Chamber, makeChamberProfile, type ChamberProfile } from '../../../tools/sim/src/chamber';
import { SystemClock } from '../../../tools/sim/src/clock';
import { FakeHost } from '../../../tools/sim/src/adapters/host';
import { Instrument, type InstrumentOptions } from '../../../tools/sim/src/instrument/instrument';
import { namedProfile, type InstrumentProfile } from '../../../tools/sim/src/instrument/profile';

export { Chamber, FakeHost, Instrument, makeChamberProfile, namedProfile };
export type { ChamberProfile, InstrumentProfile };

export const START_MS = Date.UTC(2024, 4, 1, 8, 0, 0);

async function loadModules() {
  vi.resetModules();
  const [ble, acquisition, chamber, streams, sensorScan, positions, keepAwake, store, reconnect, sensorMonitor] =
    await Promise.all([
      import('@/lib/instrument/ble'),
      import('@/lib/instrument/acquisition'),
      import('@/lib/instrument/chamber'),
      import('@/lib/instrument/streams'),
      import('@/lib/instrument/sensorScan'),
      import('@/lib/instrument/positions'),
      import('@/lib/instrument/keepAwake'),
      import('@/lib/store'),
      import('@/lib/reconnect'),
      import('@/lib/instrument/sensorMonitor'),
    ]);
  return { ble, acquisition, chamber, streams, sensorScan, positions, keepAwake, store, reconnect, sensorMonitor };
}

export type Modules = Awaited<ReturnType<typeof loadModules>>;

interface RigOptions {
  instrument?: InstrumentProfile | string | null;
  instrumentOptions?: InstrumentOptions;
  chambers?: Partial<ChamberProfile>[];
}

const open: { close(): void }[] = [];

/** Builds the peers and the host, installs the host on the window and loads the interface. */
export async function rig(options: RigOptions = {}) {
  vi.useFakeTimers({ now: START_MS, toFake: ['setTimeout', 'clearTimeout', 'setInterval', 'clearInterval', 'Date', 'performance'] });
  localStorage.clear();
  const clock = new SystemClock();
  const profile =
    options.instrument === null
      ? null
      : typeof options.instrument === 'object'
        ? options.instrument
        : namedProfile(options.instrument ?? 'tarn-0.9.0');
  const ins = profile ? new Instrument(profile, clock, options.instrumentOptions) : null;
  const chambers = (options.chambers ?? []).map((c) => new Chamber(makeChamberProfile(c), clock));
  const host = new FakeHost([...(ins ? [ins] : []), ...chambers], clock);
  window.__SLUICE_INTERNALS__ = host.internals();
  open.push({
    close: () => {
      host.close();
      ins?.shutdown();
      for (const c of chambers) c.shutdown();
    },
  });
  const m = await loadModules();
  const state = () => m.store.useStore.getState();
  return { clock, ins, chambers, host, m, state };
}

/** Ends the peers and the timers of the last rig. */
export function closeRig() {
  while (open.length) open.pop()!.close();
  vi.clearAllTimers();
  vi.useRealTimers();
  delete window.__SLUICE_INTERNALS__;
}

/** Moves the fake time on, letting promise jobs settle between timers. */
export const advance = (ms: number) => vi.advanceTimersByTimeAsync(ms);

/** Lets queued promise jobs run without moving time. */
export async function settle(rounds = 50) {
  for (let i = 0; i < rounds; i++) await Promise.resolve();
}
