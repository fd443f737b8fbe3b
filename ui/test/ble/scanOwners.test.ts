// The host runs one Bluetooth LE scan for every user of it: the Connect screen's instrument scan, the Device
// screen's chamber scan and the eTrex scan. Each user's scan has an owner that ends it, and the host scans
// exactly while one of them lives: through restarts, starts the host refuses, stops that come while a start is
// still unanswered, each user's own time limit and an instrument connected over the network.
import { afterEach, expect, test, vi } from 'vitest';
import type { BleDevice, BleListener, BleManager } from '@/lib/ble';
import type { StoreState } from '@/lib/store';
import { installFakeHost, removeFakeHost, settle, type FakeHost } from '../support/fakeHost';

const REFUSAL = 'no BLE adapter found';

/**
 * The host's one scan as its answers leave it: an answered ble_scan scans, ble_stop_scan ends the scan, and a
 * refused ble_scan leaves whatever ran before it running. Answers can be held back and given later.
 */
function hostScan(host: FakeHost) {
  const state = { scanning: false, refuse: false, late: false, held: [] as Array<() => void> };
  const run = async () => {
    if (state.refuse) throw REFUSAL;
    state.scanning = true;
    return null;
  };
  host.answer('ble_scan', () => {
    if (!state.late) return run();
    return new Promise((resolve, reject) => state.held.push(() => void run().then(resolve, reject)));
  });
  host.answer('ble_stop_scan', () => {
    state.scanning = false;
    return null;
  });
  return state;
}

/** A socket that never opens: the network attempt gets as far as waiting for its instrument. */
class SilentSocket {
  onopen: (() => void) | null = null;
  onclose: (() => void) | null = null;
  onerror: (() => void) | null = null;
  onmessage: (() => void) | null = null;
  readyState = 0;
  send() {}
  close() {}
}

type Step =
  | 'instrument scan'
  | 'instrument stop'
  | 'chamber scan'
  | 'chamber stop'
  | 'eTrex scan'
  | 'eTrex stop'
  | 'network connect'
  | 'bluetooth connect'
  | 'host refuses'
  | 'host accepts'
  | 'host answers late'
  | 'host answers';
type Live = 'host' | 'instrument' | 'chamber' | 'eTrex';
/** At a time (ms from the first step), a step, or what scans then: the live users and the host. */
type Row = [string, Array<[number, Step | Live[]]>];

const rows: Row[] = [
  ['the instrument scan ends by itself 30 s after it began; the eTrex scan goes on to its own end', [
    [0, 'instrument scan'], [20_000, 'eTrex scan'],
    [29_999, ['host', 'instrument', 'eTrex']], [30_000, ['host', 'eTrex']], [35_000, []],
  ]],
  ['a network instrument connected while the instrument scan runs ends that scan, not the eTrex scan', [
    [0, 'eTrex scan'], [1_000, 'instrument scan'], [5_000, 'network connect'],
    [5_000, ['host', 'eTrex']], [15_000, []],
  ]],
  ['an instrument connected over Bluetooth LE while the instrument scan runs ends that scan, not the eTrex scan', [
    [0, 'eTrex scan'], [1_000, 'instrument scan'], [5_000, 'bluetooth connect'],
    [5_000, ['host', 'eTrex']], [15_000, []],
  ]],
  ['a scan the host refused leaves no time limit behind to end the next scan early', [
    [0, 'host refuses'], [0, 'instrument scan'], [5_000, 'host accepts'], [10_000, 'instrument scan'],
    [39_999, ['host', 'instrument']], [40_000, []],
  ]],
  ['an instrument scan started again over its running one, refused by the host, leaves nothing scanning; Stop and a later scan still work', [
    [0, 'instrument scan'], [5_000, 'host refuses'], [5_000, 'instrument scan'], [5_000, []],
    [6_000, 'instrument stop'], [6_000, []],
    [7_000, 'host accepts'], [7_000, 'instrument scan'], [7_000, ['host', 'instrument']], [37_000, []],
  ]],
  ['an eTrex scan restarted while the host refuses leaves nothing scanning', [
    [0, 'eTrex scan'], [3_000, 'host refuses'], [3_000, 'eTrex scan'], [3_000, []],
  ]],
  ['a chamber scan restarted while the host refuses leaves nothing scanning', [
    [0, 'chamber scan'], [3_000, 'host refuses'], [3_000, 'chamber scan'], [3_000, []],
  ]],
  ['a refused restart leaves another user scanning until that one ends', [
    [0, 'chamber scan'], [1_000, 'eTrex scan'], [2_000, 'host refuses'], [2_000, 'eTrex scan'],
    [2_000, ['host', 'chamber']], [30_000, []],
  ]],
  ['a stop while the start is still unanswered ends the scan once the host answers', [
    [0, 'host answers late'], [0, 'instrument scan'], [1_000, 'instrument stop'], [2_000, 'host answers'],
    [2_000, []],
  ]],
  ['a scan stopped and started again while the host answers late gets a fresh 30 s', [
    [0, 'instrument scan'], [1_000, 'host answers late'], [1_000, 'instrument stop'], [1_000, 'instrument scan'],
    [2_000, 'host answers'], [30_500, ['host', 'instrument']], [31_000, []],
  ]],
];

afterEach(() => {
  vi.clearAllTimers();
  vi.useRealTimers();
  vi.unstubAllGlobals();
  removeFakeHost();
});

test.each(rows)('%s', async (_what, steps) => {
  vi.useFakeTimers();
  vi.stubGlobal('WebSocket', SilentSocket);
  const host = installFakeHost();
  const scan = hostScan(host);
  vi.resetModules();
  const [{ useStore }, chamber, etrex, network, ble] = await Promise.all([
    import('@/lib/store'),
    import('@/lib/instrument/chamber'),
    import('@/lib/etrex/service'),
    import('@/lib/instrument/network'),
    import('@/lib/instrument/ble'),
  ]);
  const state = (): StoreState => useStore.getState();
  const abort = new AbortController();
  const run: Record<Step, () => unknown> = {
    'instrument scan': () => state().startScan(),
    'instrument stop': () => state().stopScan(),
    'chamber scan': () => chamber.scanForChambers(),
    'chamber stop': () => chamber.stopChamberScan(),
    'eTrex scan': () => etrex.scanForEtrex(),
    'eTrex stop': () => etrex.stopEtrexScan(),
    'network connect': () => void network.connectNetworkDevice('10.0.0.7', abort.signal).catch(() => undefined),
    // The host answers nothing of the instrument's: the attempt fails after its first steps.
    'bluetooth connect': () => void ble.connectBleDevice('C4:5B:BE:12:03:7F', 'TARN', -60).catch(() => undefined),
    'host refuses': () => (scan.refuse = true),
    'host accepts': () => (scan.refuse = false),
    'host answers late': () => (scan.late = true),
    'host answers': () => {
      scan.late = false;
      for (const answer of scan.held.splice(0)) answer();
    },
  };
  const live = (): Live[] => {
    const s = state();
    const users: Array<[Live, boolean]> = [
      ['host', scan.scanning],
      ['instrument', s.scanning],
      ['chamber', s.chamberScanning],
      ['eTrex', s.gpsScanning],
    ];
    return users.filter(([, on]) => on).map(([name]) => name);
  };

  let now = 0;
  for (const [at, step] of steps) {
    await vi.advanceTimersByTimeAsync(at - now);
    now = at;
    if (Array.isArray(step)) {
      expect(live(), `at ${at} ms`).toEqual(step);
      continue;
    }
    // Not awaited: a start that waits for a held answer must not hold up the next step.
    void Promise.resolve(run[step]()).catch(() => undefined);
    await settle(100);
    if (scan.held.length > 0) continue;
    // Whatever the step, the host scans exactly while some user shows a scan.
    const shown = live().filter((name) => name !== 'host');
    expect(scan.scanning, `after "${step}" at ${at} ms (shown: ${shown.join(', ') || 'none'})`).toBe(shown.length > 0);
  }
  abort.abort();
});

// A manager may report a failure to a running scan's listener (the host's never does today).
test('an instrument scan its manager reports failed is stopped there too and says why; the next scan runs its own 30 s', async () => {
  vi.useFakeTimers();
  vi.resetModules();
  const started: Array<BleListener<BleDevice>> = [];
  const stopped: Array<BleListener<BleDevice>> = [];
  const manager = {
    startDeviceScan: async (_services: unknown, _options: unknown, listener: BleListener<BleDevice>) => void started.push(listener),
    stopDeviceScan: async (listener: BleListener<BleDevice>) => void stopped.push(listener),
  } as unknown as BleManager;
  vi.doMock('@/lib/ble', async (importOriginal) => ({ ...(await importOriginal<object>()), getBleManager: () => manager }));
  try {
    const { useStore } = await import('@/lib/store');
    await useStore.getState().startScan();
    started[0](new Error('org.bluez.Error.NotReady'), null);
    await settle();
    expect(stopped).toEqual(started);
    expect(useStore.getState()).toMatchObject({ scanning: false, snackbar: { message: 'org.bluez.Error.NotReady', kind: 'err' } });
    // The next scan runs its full 30 s.
    await vi.advanceTimersByTimeAsync(10_000);
    await useStore.getState().startScan();
    await vi.advanceTimersByTimeAsync(29_999);
    expect(useStore.getState().scanning).toBe(true);
    await vi.advanceTimersByTimeAsync(1);
    expect(useStore.getState().scanning).toBe(false);
    expect(stopped).toEqual(started);
  } finally {
    vi.doUnmock('@/lib/ble');
  }
});
