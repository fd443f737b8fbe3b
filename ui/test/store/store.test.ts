import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { AcquisitionSummary, Campaign, CampaignStatus } from '@/lib/types';
import type { CampaignRepositories, DeviceEntry, Sensor } from '@/lib/store';
import { installFakeHost, removeFakeHost, settle } from '../support/fakeHost';

async function freshStore(repos?: CampaignRepositories) {
  vi.resetModules();
  const store = await import('@/lib/store');
  const settings = await import('@/lib/settings');
  return { ...store, settings, useStore: repos ? store.createAppStore(repos) : store.useStore };
}

const sensor = (id: string): Sensor => ({ id, name: id, unit: 'ppm', value: null, status: '', trend: 0, desc: '', kind: 'flux' });
type Store = ReturnType<Awaited<ReturnType<typeof freshStore>>['useStore']['getState']>;
const device = (id: string): DeviceEntry => ({ id, name: id, kind: 'ble', rssi: -60, address: id });

beforeEach(() => localStorage.clear());
afterEach(() => {
  removeFakeHost();
  vi.useRealTimers();
});

describe('action names', () => {
  it('records the names of the irregular mappings', async () => {
    const { useStore, getActionLog, clearActionLog } = await freshStore();
    clearActionLog();
    const s = useStore.getState();
    s.setCycleDuration(95);
    s.setAcquisitionPendingTransition('starting');
    s.setAcquisitionSaved(true);
    s.setChartMode('multi');
    s.setChartSoloId('53aa');
    s.setArchiveAcquisitions([]);
    s.setReviewCalcMode('maxR2');
    s.setReviewChartSoloId(null);
    s.setCampaignMapStyle('satellite');
    s.resetAcquisition();
    s.setChartIntegForStream('53aa', 1, 2);
    s.toggleArchiveFiltersCollapsed();
    s.setReviewChartIntegForStream('53aa', 0, 1);
    expect(getActionLog()).toEqual([
      'instrument/setCycleDuration',
      'acquisition/setPendingTransition',
      'acquisition/setSaved',
      'liveChart/setMode',
      'liveChart/setSoloId',
      'archive/setAcquisitions',
      'review/setCalcMode',
      'review/setChartSoloId',
      'campaigns/setMapStyle',
      'acquisition/reset',
      'liveChart/setIntegForStream',
      'archive/toggleFiltersCollapsed',
      'review/setChartInteg',
    ]);
    expect(useStore.getState().cycleDurationSec).toBe(95);
  });
});

describe('persistence', () => {
  it('stores exactly the two keys and restores only them after a reload', async () => {
    const first = await freshStore();
    first.useStore.getState().addRecentDevice(device('A'));
    first.useStore.getState().setMaintenanceAuthorized(true);
    first.useStore.getState().setHost('10.0.0.7');
    const stored = JSON.parse(localStorage.getItem('sluice-store')!);
    expect(stored).toEqual({ state: { recentDevices: [device('A')], maintenanceAuthorized: true }, version: 0 });

    stored.state.host = 'injected';
    stored.state.instrument = { name: 'ghost' };
    localStorage.setItem('sluice-store', JSON.stringify(stored));
    const second = await freshStore();
    const s = second.useStore.getState();
    expect(s.recentDevices).toEqual([device('A')]);
    expect(s.maintenanceAuthorized).toBe(true);
    expect(s.host).toBe('');
    expect(s.instrument).toBeNull();
  });

  it('writes storage only when a persisted key changes, not at every change of the store', async () => {
    const { useStore } = await freshStore();
    const writes = vi.spyOn(localStorage, 'setItem');
    try {
      const s = useStore.getState();
      for (let i = 0; i < 50; i++) {
        s.setHost(`10.0.0.${i}`);
        s.appendSensorPoints({ '53aa': 400 + i }, i);
      }
      s.setMaintenanceAuthorized(false); // the value it already has
      // The first change writes what the store starts with; none of the others changed a persisted key.
      expect(writes).toHaveBeenCalledTimes(1);
      writes.mockClear();
      s.setMaintenanceAuthorized(true);
      s.setHost('10.0.0.99');
      s.addRecentDevice(device('B'));
      expect(writes.mock.calls.map(([key, value]) => [key, JSON.parse(value)])).toEqual([
        ['sluice-store', { state: { recentDevices: [], maintenanceAuthorized: true }, version: 0 }],
        ['sluice-store', { state: { recentDevices: [device('B')], maintenanceAuthorized: true }, version: 0 }],
      ]);
    } finally {
      writes.mockRestore();
    }
  });

  it('tries a write that failed again at the next change', async () => {
    const { useStore } = await freshStore();
    const writes = vi.spyOn(localStorage, 'setItem').mockImplementationOnce(() => {
      throw new DOMException('full', 'QuotaExceededError');
    });
    try {
      expect(() => useStore.getState().setMaintenanceAuthorized(true)).toThrow('full');
      useStore.getState().setHost('10.0.0.1');
      expect(writes).toHaveBeenCalledTimes(2);
      expect(JSON.parse(localStorage.getItem('sluice-store')!).state.maintenanceAuthorized).toBe(true);
    } finally {
      writes.mockRestore();
    }
  });

  it('keeps five recent devices, newest first, without duplicates', async () => {
    const { useStore } = await freshStore();
    for (const id of ['1', '2', '3', '4', '5', '6']) useStore.getState().addRecentDevice(device(id));
    expect(useStore.getState().recentDevices.map((d) => d.id)).toEqual(['6', '5', '4', '3', '2']);
    useStore.getState().addRecentDevice(device('3'));
    expect(useStore.getState().recentDevices.map((d) => d.id)).toEqual(['3', '6', '5', '4', '2']);
  });
});

describe('appendSensorPoints', () => {
  it.each([
    ['53aa', 5000, 5200, 5000],
    ['53aa', 5000, 4800, 4800],
    ['53aa', null, 9000, 9000],
    ['53a4', 3000, 3100, 3000],
    ['53ae', 2000, 2500, 2000],
    ['53a1', 5000, 9000, 9000],
  ] as const)('caps %s at limit %s: %s → %s', async (id, limit, value, stored) => {
    const { useStore, settings } = await freshStore();
    settings.useSettingsStore.setState({ co2GssLimit: limit, co2LicorLimit: limit, co2VaisalaLimit: limit });
    useStore.getState().appendSensorPoints({ [id]: value }, 1);
    expect(useStore.getState().acquisitionSeries[id]).toEqual([{ t: 1, v: stored }]);
  });

  it('rounds sample times to a tenth of a second and never changes a series in place', async () => {
    const { useStore } = await freshStore();
    useStore.getState().appendSensorPoints({ '53aa': 1 }, 12.34);
    const before = useStore.getState().acquisitionSeries['53aa'];
    useStore.getState().appendSensorPoints({ '53aa': 2 }, 12.36);
    expect(useStore.getState().acquisitionSeries['53aa']).toEqual([
      { t: 12.3, v: 1 },
      { t: 12.4, v: 2 },
    ]);
    expect(before).toHaveLength(1);
  });

  it('counts bad flow within 0 and 5, and leaves the counter without a flow value', async () => {
    const { useStore } = await freshStore();
    const flow = (v?: number) => useStore.getState().appendSensorPoints(v === undefined ? { '53aa': 1 } : { '53a1': v }, 0);
    const counter = () => useStore.getState().mfcBadFlow;
    flow(1000);
    expect(counter()).toBe(0);
    for (let i = 0; i < 7; i++) flow(1100);
    expect(counter()).toBe(5);
    flow();
    expect(counter()).toBe(5);
    flow(1000);
    expect(counter()).toBe(4);
    useStore.setState({ acquisitionMfcSetpoint: 0 });
    flow(1100);
    expect(counter()).toBe(4);
  });
});

describe('recordReadings', () => {
  it.each([
    ['acquiring', [{ t: 2.5, v: 401 }]],
    ['liveData', undefined],
  ] as const)('while %s: one change of the store sets the values and the series gets %j', async (mode, series) => {
    vi.useFakeTimers();
    vi.setSystemTime(1_000_000);
    const { useStore } = await freshStore();
    const s = useStore.getState();
    s.setSensors([sensor('53aa'), sensor('53b1')]);
    s.setSensorMode(mode);
    vi.advanceTimersByTime(2500);
    let changes = 0;
    const unsubscribe = useStore.subscribe(() => changes++);
    s.recordReadings({ '53aa': 401, '53ff': 7 });
    unsubscribe();
    expect(changes).toBe(1);
    const after = useStore.getState();
    expect(after.sensors.map((x) => x.value)).toEqual([401, null]);
    expect(after.acquisitionSeries['53aa']).toEqual(series);
    expect(after.acquisitionSeries['53b1']).toBeUndefined();
  });
});

describe('bad flow in the set point\'s unit', () => {
  // The set point is in sccm; the flow stream reports its own unit, which the comparison converts.
  it.each([
    ['L/min', 0.8, 0],
    ['L/min', 1.0, 0],
    ['L/min', 1.1, 1],
    ['L/min', 0.5, 1],
    ['sccm', 800, 0],
    ['sccm', 1100, 1],
    ['ml/min', 1000, 0],
    ['ml/min', 1100, 1],
  ] as const)('%s %d at 800 sccm moves the counter to %i', async (unit, value, expected) => {
    const { useStore } = await freshStore();
    const s = useStore.getState();
    s.setSensors([{ id: '53a1', name: 'Flow', unit, value: null, status: 'ok', trend: null, desc: '', kind: 'rec' }]);
    useStore.setState({ mfcBadFlow: 0 });
    s.appendSensorPoints({ '53a1': value }, 0);
    expect(useStore.getState().mfcBadFlow).toBe(expected);
  });
});

describe('sensor mode and acquisition origin', () => {
  it('stamps acquireStartMs on the first entry into acquiring after a reset only', async () => {
    vi.useFakeTimers();
    vi.setSystemTime(1_000_000);
    const { useStore } = await freshStore();
    const s = () => useStore.getState();
    s().setSensorMode('acquiring');
    expect(s().acquireStartMs).toBe(1_000_000);
    vi.advanceTimersByTime(5000);
    s().setSensorMode('paused');
    s().setSensorMode('acquiring');
    expect(s().acquireStartMs).toBe(1_000_000);
    vi.advanceTimersByTime(5000);
    s().resetAcquisition();
    vi.advanceTimersByTime(2000);
    s().setSensorMode('paused');
    s().setSensorMode('acquiring');
    expect(s().acquireStartMs).toBe(1_012_000);
  });

  // A time sync may set the time of day back or forward at any moment. The samples' times are durations and keep
  // counting what elapsed; the start keeps its time of day as the clock gave it then, which the saved record
  // is stamped with.
  it.each([
    ['set back an hour during the acquisition', 0, -3_600_000],
    ['set forward an hour during the acquisition', 0, 3_600_000],
    ['set back an hour between the reset and the start', -3_600_000, 0],
  ])('with the clock %s, samples keep their elapsed times and the start its time of day', async (_name, beforeStart, during) => {
    vi.useFakeTimers();
    vi.setSystemTime(1_000_000);
    const { useStore } = await freshStore();
    const s = () => useStore.getState();
    s().setSensors([sensor('53aa')]);
    s().resetAcquisition();
    vi.setSystemTime(Date.now() + beforeStart);
    vi.advanceTimersByTime(1000);
    s().setSensorMode('acquiring');
    vi.advanceTimersByTime(2000);
    s().recordReadings({ '53aa': 400 });
    vi.setSystemTime(Date.now() + during);
    vi.advanceTimersByTime(3000);
    s().recordReadings({ '53aa': 401 });
    // Leaving "acquiring" and entering it again within the acquisition keeps its time origin.
    s().setSensorMode('paused');
    vi.advanceTimersByTime(1000);
    s().setSensorMode('acquiring');
    vi.advanceTimersByTime(1000);
    s().recordReadings({ '53aa': 402 });
    expect(s().acquisitionSeries['53aa'].map((p) => p.t)).toEqual([2, 5, 7]);
    expect(s().acquireStartMs).toBe(1_001_000 + beforeStart);
  });
});

describe('what a save covers', () => {
  // An acquisition that entered "acquiring" at its reset (1 000 000 ms), with a reading at 2 s and a position.
  async function recording() {
    vi.useFakeTimers();
    vi.setSystemTime(1_000_000);
    const store = await freshStore();
    const s = () => store.useStore.getState();
    s().setSensors([sensor('53aa')]);
    s().resetAcquisition();
    s().setSensorMode('acquiring');
    vi.advanceTimersByTime(2000);
    s().recordReadings({ '53aa': 400 });
    s().appendGpsPoint({ t: 2, lat: 45, lon: 9, alt: 0 });
    return { ...store, s };
  }

  it.each([
    ['a reading the links record', (s: Store) => s.recordReadings({ '53aa': 405 })],
    ['a sample appended at a time of the saved acquisition', (s: Store) => s.appendSensorPoints({ '53aa': 405 }, 7)],
  ])('%s after the save begins a new unsaved acquisition with its own time origin', async (_label, record) => {
    const { s, selectHasUnsavedAcquisition } = await recording();
    s().setSaveModalDone();
    vi.advanceTimersByTime(5000);
    s().appendGpsPoint({ t: 7, lat: 45, lon: 9, alt: 0 });
    record(s());
    vi.advanceTimersByTime(1000);
    s().recordReadings({ '53aa': 406 });
    expect(s().acquisitionSeries['53aa']).toEqual([
      { t: 0, v: 405 },
      { t: 1, v: 406 },
    ]);
    expect(s().acquisitionSaved).toBe(false);
    expect(selectHasUnsavedAcquisition(s())).toBe(true);
    expect([s().acquisitionStartMs, s().acquireStartMs]).toEqual([1_007_000, 1_007_000]);
    expect(s().gpsPoints).toEqual([]);
  });

  it('outside "acquiring" nothing is recorded after a save, and it stays saved', async () => {
    const { s } = await recording();
    s().setSaveModalDone();
    s().setSensorMode('paused');
    s().recordReadings({ '53aa': 405 });
    expect(s().acquisitionSaved).toBe(true);
    expect(s().acquisitionSeries['53aa']).toEqual([{ t: 2, v: 400 }]);
  });

  // The record is built from one read of the store, and the store answers a while later: what happened between.
  it.each([
    ['nothing recorded', () => undefined, true, { '53aa': [{ t: 2, v: 400 }] }, 1_000_000],
    [
      'readings recorded',
      (s: Store) => {
        vi.advanceTimersByTime(1000);
        s.appendGpsPoint({ t: 2.5, lat: 45, lon: 9, alt: 0 });
        s.recordReadings({ '53aa': 401 });
        vi.advanceTimersByTime(500);
        s.appendGpsPoint({ t: 3.5, lat: 46, lon: 9, alt: 0 });
        vi.advanceTimersByTime(500);
        s.recordReadings({ '53aa': 402 });
      },
      false,
      { '53aa': [{ t: 0, v: 401 }, { t: 1, v: 402 }] },
      1_003_000,
    ],
    [
      'a new acquisition begun (a new cycle of the instrument)',
      (s: Store) => {
        vi.advanceTimersByTime(1000);
        s.setSensorMode('paused');
        s.resetAcquisition();
        s.setSensorMode('acquiring');
        s.recordReadings({ '53aa': 410 });
      },
      false,
      { '53aa': [{ t: 0, v: 410 }] },
      1_003_000,
    ],
  ])('a save answered after %s meanwhile marks saved only what it stored', async (_label, meanwhile, saved, series, startMs) => {
    const { s } = await recording();
    const stored = s();
    meanwhile(s());
    s().setSaveModalDone(stored);
    expect(s().saveModalDone).toBe(true);
    expect(s().acquisitionSaved).toBe(saved);
    expect(s().acquisitionSeries).toEqual(series);
    expect(s().acquisitionStartMs).toBe(startMs);
    if (!saved) expect(s().acquireStartMs).toBe(startMs);
  });

  it('the positions recorded with the later readings go with them, timed from their start', async () => {
    const { s } = await recording();
    const stored = s();
    vi.advanceTimersByTime(1000);
    s().appendGpsPoint({ t: 2.5, lat: 45, lon: 9, alt: 0 }); // before the first later reading: in neither
    s().recordReadings({ '53aa': 401 });
    vi.advanceTimersByTime(500);
    s().appendGpsPoint({ t: 3.5, lat: 46, lon: 9, alt: 0 });
    s().setSaveModalDone(stored);
    expect(s().gpsPoints).toEqual([{ t: 0.5, lat: 46, lon: 9, alt: 0 }]);
  });
});

describe('a stream kept for an unsaved acquisition leaves once nothing unsaved is recorded on it', () => {
  // The instrument lists 53aa and 53a4, the chamber (connected) 53b0; the acquisition recorded all three.
  const partial = (s: Store) => s.setInstrumentSensors([sensor('53aa')]);
  const saveThenNext = (s: Store) => {
    s.setSaveModalDone();
    s.resetAcquisition();
  };
  it.each([
    ['a partial rediscovery, saved, then the next acquisition', partial, saveThenNext, ['53aa', '53b0']],
    [
      'a partial rediscovery, saved, then a reading',
      partial,
      (s: Store) => {
        s.setSaveModalDone();
        s.recordReadings({ '53aa': 401 });
      },
      ['53aa', '53b0'],
    ],
    ['a partial rediscovery, discarded by the next acquisition', partial, (s: Store) => s.resetAcquisition(), ['53aa', '53b0']],
    ['another instrument, saved, then the next acquisition', (s: Store) => s.setInstrumentSensors([sensor('53d0')]), saveThenNext, ['53d0', '53b0']],
    ['a partial rediscovery, saved: shown with the saved samples', partial, (s: Store) => s.setSaveModalDone(), ['53aa', '53a4', '53b0']],
    [
      'a partial rediscovery, then one that lists the stream again',
      (s: Store) => {
        partial(s);
        s.setInstrumentSensors([sensor('53aa'), sensor('53a4')]);
      },
      saveThenNext,
      ['53aa', '53a4', '53b0'],
    ],
    [
      'the chamber leaving, then the next acquisition',
      (s: Store) => {
        s.updatePeripheral('chamber', { connected: false });
        s.removeChamberSensors();
      },
      saveThenNext,
      ['53aa', '53a4'],
    ],
  ])('%s', async (_label, keep, then, after) => {
    const { useStore } = await freshStore();
    const s = () => useStore.getState();
    s().updatePeripheral('chamber', { id: 'CH', name: 'Chamber', connected: true, rssi: -50 });
    s().setInstrumentSensors([sensor('53aa'), sensor('53a4')]);
    s().mergeSensors([sensor('53b0')]);
    s().setSensorMode('acquiring');
    s().appendSensorPoints({ '53aa': 400, '53a4': 2, '53b0': 1012 }, 1);
    keep(s());
    then(s());
    expect(s().sensors.map((x) => x.id)).toEqual(after);
  });
});

describe('instrument connection', () => {
  it('keeps every sensor on disconnect while samples are unsaved, else drops them', async () => {
    const { useStore } = await freshStore();
    const all = [sensor('53aa'), sensor('53b0'), sensor('53b1')];
    useStore.getState().setSensors(all);
    useStore.getState().appendSensorPoints({ '53aa': 400 }, 1);
    useStore.getState().disconnect();
    expect(useStore.getState().sensors).toEqual(all);
    useStore.getState().setAcquisitionSaved(true);
    useStore.getState().disconnectInstrumentSoft();
    expect(useStore.getState().sensors.map((x) => x.id)).toEqual(['53b0', '53b1']);
    useStore.getState().disconnect();
    expect(useStore.getState().sensors).toEqual([]);
  });

  it('setInstrumentSensors keeps the chamber streams, and a connected chamber keeps its slot', async () => {
    const { useStore } = await freshStore();
    useStore.getState().setSensors([sensor('53b0'), sensor('53a4')]);
    useStore.getState().setInstrumentSensors([sensor('53aa'), sensor('53b0')]);
    expect(useStore.getState().sensors.map((x) => x.id)).toEqual(['53aa', '53b0']);
    useStore.setState({ peripherals: [{ kind: 'chamber', id: 'CH', name: 'Chamber', connected: true, rssi: -50 }] });
    useStore.getState().connect({
      name: 'TARN', model: 'TARN', fwVersion: '0.7.3', batteryPct: 0, operatingMode: 0, samplingPoint: '',
      connection: 'ble', rssi: null, address: 'X', uptime: null,
    });
    expect(useStore.getState().peripherals).toEqual([
      { kind: 'chamber', id: 'CH', name: 'Chamber', connected: true, rssi: -50 },
      { kind: 'gps', id: null, name: '', connected: false, rssi: null },
    ]);
  });

  describe('the streams an unsaved acquisition recorded stay through a link\'s changes to the list', () => {
    const listed = ['53aa', '53a4', '53af', '53b0', '53b2'];
    it.each([
      // what the link does, whether the samples were saved, the streams after
      ['a rediscovery that found nothing', (s: Store) => s.setInstrumentSensors([]), false, listed],
      ['a rediscovery that found nothing, all saved', (s: Store) => s.setInstrumentSensors([]), true, listed],
      ['a partial rediscovery', (s: Store) => s.setInstrumentSensors([sensor('53aa')]), false, ['53aa', '53a4', '53b0', '53b2']],
      ['a partial rediscovery, all saved', (s: Store) => s.setInstrumentSensors([sensor('53aa')]), true, ['53aa', '53b0', '53b2']],
      ['a new list', (s: Store) => s.setInstrumentSensors([sensor('53d0')]), true, ['53d0', '53b0', '53b2']],
      ['the chamber leaving', (s: Store) => s.removeChamberSensors(), false, ['53aa', '53a4', '53af', '53b0']],
      ['the chamber leaving, all saved', (s: Store) => s.removeChamberSensors(), true, ['53aa', '53a4', '53af']],
    ])('%s', async (_label, change, saved, after) => {
      const { useStore } = await freshStore();
      useStore.getState().setSensors(listed.map(sensor));
      useStore.getState().appendSensorPoints({ '53a4': 400, '53b0': 1012 }, 1);
      useStore.getState().setAcquisitionSaved(saved);
      change(useStore.getState());
      expect(useStore.getState().sensors.map((x) => x.id)).toEqual(after);
    });
  });

  it('resolves sensor-scan lines by name, else the last still scanning', async () => {
    const { useStore } = await freshStore();
    const s = () => useStore.getState();
    s().beginSensorScan();
    s().addSensorScanItem('A');
    s().addSensorScanItem('B');
    s().addSensorScanItem('A');
    s().resolveSensorScanItem('A', 'found');
    s().resolveSensorScanItem('Z', 'found');
    s().endSensorScan();
    expect(s().sensorScanItems).toEqual([
      { name: 'A', status: 'found' },
      { name: 'B', status: 'found' },
    ]);
    s().resolveSensorScanItem('Y', 'notFound');
    expect(s().sensorScanItems[1].status).toBe('found');
  });
});

describe('instrument scan', () => {
  it('names a nameless device, updates only rssi for a listed id and lists only what advertises the instrument service', async () => {
    const host = installFakeHost();
    const { useStore } = await freshStore();
    await useStore.getState().startScan();
    await settle();
    const services = ['00005300-0000-1000-8000-00805f9b34fb'];
    host.emit('ble://scan', { id: 'AA', name: null, rssi: -70, services });
    host.emit('ble://scan', { id: 'AA', name: 'Renamed', rssi: -40, services });
    host.emit('ble://scan', { id: 'BB', name: 'TARN 7', rssi: -50, services });
    host.emit('ble://scan', { id: 'CC', name: 'Chamber', rssi: -50, services: ['00005301-0000-1000-8000-00805f9b34fb'] });
    host.emit('ble://scan', { id: 'DD', name: 'No list', rssi: -50 });
    expect(useStore.getState().bleDevices).toEqual([
      { id: 'AA', name: 'Corvane TARN', kind: 'ble', rssi: -40, address: 'AA' },
      { id: 'BB', name: 'TARN 7', kind: 'ble', rssi: -50, address: 'BB' },
    ]);
    expect(host.calls[0]).toEqual({ cmd: 'ble_scan', args: { services: ['00005300-0000-1000-8000-00805f9b34fb'] } });
  });

  it("ends the scan on an exception with the host's text in the error snackbar; stopScan clears the flag even when stopping fails", async () => {
    const host = installFakeHost()
      .answer('ble_scan', () => Promise.reject('no BLE adapter found'))
      .answer('ble_stop_scan', () => Promise.reject('boom'));
    const { useStore, getActionLog } = await freshStore();
    await useStore.getState().startScan();
    expect(useStore.getState().scanning).toBe(false);
    expect(getActionLog().at(-1)).toBe('connection/scanException');
    expect(useStore.getState().snackbar).toEqual({ message: 'no BLE adapter found', kind: 'err' });
    host.answer('ble_scan', () => null);
    await useStore.getState().startScan();
    expect(useStore.getState().scanning).toBe(true);
    await expect(useStore.getState().stopScan()).rejects.toBe('boom');
    expect(useStore.getState().scanning).toBe(false);
    expect(host.commands()).toEqual(['ble_scan', 'ble_scan', 'ble_stop_scan']);
  });
});

describe('a failed scan', () => {
  it.each([
    ["the host's text", 'no BLE adapter found', { message: 'no BLE adapter found', kind: 'err' }],
    ['an error object', new Error('org.bluez.Error.NotReady'), { message: 'org.bluez.Error.NotReady', kind: 'err' }],
    ['no text at all', undefined, null],
  ])('%s: the scan ends and the snackbar shows what the failure says', async (_name, failure, snackbar) => {
    installFakeHost().answer('ble_scan', () => Promise.reject(failure));
    const { useStore } = await freshStore();
    await useStore.getState().startScan();
    expect(useStore.getState().scanning).toBe(false);
    expect(useStore.getState().snackbar).toEqual(snackbar);
  });
});

describe('archive and review', () => {
  it('group toggles, filters clear the selection', async () => {
    const { useStore } = await freshStore();
    const s = () => useStore.getState();
    s().toggleArchiveSelection(1);
    s().toggleArchiveGroupSelection([1, 2, 3]);
    expect(s().archiveSelection).toEqual([1, 2, 3]);
    s().toggleArchiveGroupSelection([2, 3]);
    expect(s().archiveSelection).toEqual([1]);
    s().setArchiveFilters({ site: 'Etna' });
    expect(s().archiveSelection).toEqual([]);
    expect(s().archiveFilters).toEqual({ site: 'Etna', date: null, campaign: null });
  });

  it('a recalculation with no acquisition under review changes nothing', async () => {
    const { useStore } = await freshStore();
    const before = useStore.getState();
    useStore.getState().applyReviewRecalc('53aa', { slope: 1, intercept: 0, r2: 1, numPoints: 2 }, 0, 10);
    useStore.getState().applyReviewSoilTemp(18, { refSuffix: '(ref)', streamName: 'Soil' });
    expect(useStore.getState().reviewAcquisition).toBeNull();
    expect(useStore.getState().reviewHasChanges).toBe(before.reviewHasChanges);
  });
});

function campaign(id: string, status: CampaignStatus, startDate = 0): Campaign {
  return {
    id, name: id, operator: '', site: '', notes: '', startDate, endDate: null, status,
    params: { pattern: 'grid', rows: 1, cols: 1, pointCount: 1, spacing: 10, orientation: 0, minPerPoint: 5, centerLat: 0, centerLon: 0 },
    points: [],
  };
}

// An in-memory stand-in for the repositories that keeps the one-active rule the database enforces.
function memoryRepos(initial: Campaign[]) {
  const rows = new Map(initial.map((c) => [c.id, c]));
  let failNext = false;
  const guard = () => {
    if (failNext) {
      failNext = false;
      throw new Error('disk full');
    }
  };
  const repos: CampaignRepositories = {
    listCampaigns: async () => [...rows.values()],
    listAcquisitions: async () => [],
    saveCampaign: async (c) => (guard(), void rows.set(c.id, c)),
    patchCampaign: async (id, patch) => (guard(), void rows.set(id, { ...rows.get(id)!, ...patch })),
    updateCampaignStatus: async (id, status, endDate) => {
      guard();
      const paused: string[] = [];
      if (status === 'active') {
        for (const c of rows.values()) {
          if (c.id !== id && c.status === 'active') (rows.set(c.id, { ...c, status: 'paused' }), paused.push(c.id));
        }
      }
      rows.set(id, { ...rows.get(id)!, status, endDate });
      return paused;
    },
    deleteCampaignWithAssignments: async (id) => (guard(), void rows.delete(id)),
    deleteCampaignWithAcquisitions: async (id) => (guard(), void rows.delete(id)),
  };
  return { repos, rows, failOnce: () => (failNext = true) };
}

describe('campaign actions', () => {
  it('leaves exactly one active campaign; completing stamps the end date, reactivating clears it', async () => {
    const mem = memoryRepos([campaign('a', 'active', 1), campaign('b', 'draft', 2)]);
    const { useStore, activeCampaign } = await freshStore(mem.repos);
    await useStore.getState().loadCampaigns();
    await useStore.getState().setCampaignStatus('b', 'active');
    const statuses = () => Object.fromEntries(useStore.getState().campaigns.map((c) => [c.id, c.status]));
    expect(statuses()).toEqual({ a: 'paused', b: 'active' });
    expect(activeCampaign(useStore.getState().campaigns)?.id).toBe('b');
    await useStore.getState().setCampaignStatus('b', 'completed');
    expect(useStore.getState().campaigns.find((c) => c.id === 'b')!.endDate).toBeGreaterThan(0);
    await useStore.getState().setCampaignStatus('b', 'active');
    expect(useStore.getState().campaigns.find((c) => c.id === 'b')!.endDate).toBeNull();
    expect([...mem.rows.values()].filter((c) => c.status === 'active')).toHaveLength(1);
  });

  it('loading again what has not changed keeps the lists and entries as they were; a changed one alone is new', async () => {
    const mem = memoryRepos([campaign('a', 'active', 1), campaign('b', 'draft', 2)]);
    const summary = (id: number, campaignId: string, note = '') => ({ id, campaignId, note }) as unknown as AcquisitionSummary;
    let acquisitions = [summary(1, 'a'), summary(2, 'a'), summary(3, 'b')];
    // Fresh objects on every load, as from the database.
    const repos: CampaignRepositories = {
      ...mem.repos,
      listCampaigns: async () => [...mem.rows.values()].map((c) => structuredClone(c)),
      listAcquisitions: async () => acquisitions.map((a) => structuredClone(a)),
    };
    const { useStore } = await freshStore(repos);
    const load = async () => {
      await useStore.getState().loadCampaigns();
      await useStore.getState().loadCampaignAcquisitions();
      return useStore.getState();
    };
    const first = await load();
    const again = await load();
    expect(again.campaigns).toBe(first.campaigns);
    expect(again.campaignAcquisitions['a']).toBe(first.campaignAcquisitions['a']);
    expect(again.campaignAcquisitions['b']).toBe(first.campaignAcquisitions['b']);
    mem.rows.set('b', { ...mem.rows.get('b')!, name: 'renamed' });
    acquisitions = [summary(1, 'a'), summary(2, 'a', 'edited'), summary(3, 'b')];
    const changed = await load();
    expect(changed.campaigns).not.toBe(first.campaigns);
    expect(changed.campaigns.map((c) => c.name)).toEqual(['a', 'renamed']);
    expect(changed.campaigns[0]).toBe(first.campaigns[0]);
    expect(changed.campaignAcquisitions['a']).not.toBe(first.campaignAcquisitions['a']);
    expect(changed.campaignAcquisitions['a']![0]).toBe(first.campaignAcquisitions['a']![0]);
    expect(changed.campaignAcquisitions['a']![1]!.note).toBe('edited');
    expect(changed.campaignAcquisitions['b']).toBe(first.campaignAcquisitions['b']);
  });

  it('a rejecting repository leaves the store unchanged and passes the failure on', async () => {
    const mem = memoryRepos([campaign('a', 'active', 1)]);
    const { useStore } = await freshStore(mem.repos);
    await useStore.getState().loadCampaigns();
    const before = useStore.getState().campaigns;
    for (const run of [
      () => useStore.getState().setCampaignStatus('a', 'paused'),
      () => useStore.getState().deleteCampaign('a'),
      () => useStore.getState().updateCampaign('a', { name: 'x' }),
      () => useStore.getState().addCampaign(campaign('n', 'draft')),
    ]) {
      mem.failOnce();
      await expect(run()).rejects.toThrow('disk full');
      expect(useStore.getState().campaigns).toBe(before);
    }
  });

  it('adds new campaigns first with a generated id, and deletes with their acquisitions entry', async () => {
    const mem = memoryRepos([campaign('a', 'draft', 1)]);
    const { useStore } = await freshStore(mem.repos);
    await useStore.getState().loadCampaigns();
    const id = await useStore.getState().addCampaign(campaign('ignored', 'draft'));
    expect(id).toMatch(/^campaign-\d+-[0-9a-z]{1,5}$/);
    expect(useStore.getState().campaigns.map((c) => c.id)).toEqual([id, 'a']);
    useStore.setState({ campaignAcquisitions: { a: [] } });
    await useStore.getState().deleteCampaign('a');
    expect(useStore.getState().campaignAcquisitions).toEqual({});
    expect(mem.rows.has('a')).toBe(false);
  });
});
