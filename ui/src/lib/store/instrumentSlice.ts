import type { Sample, StreamId } from '../types';
import { setter, type Get, type NamedSet } from './named';
import type { StoreState } from './index';
import { selectHasUnsavedAcquisition } from './selectors';
import type {
  FwUpdateState,
  GloDevice,
  GpsTrackInfo,
  InstrumentInfo,
  Peripheral,
  PeripheralKind,
  PositionFix,
  ScanResult,
  Sensor,
  SensorModeName,
  SensorScanItem,
  SensorScanStatus,
  TrackPoint,
} from './types';

/** The accumulation chamber's streams (pressure, temperature, humidity): they outlive the instrument's link. */
export const AC_SENSOR_IDS: readonly string[] = ['53b0', '53b1', '53b2'];
export const DEFAULT_CHAMBER_HC = 0.068421;
export const GPS_LOG_LIMIT = 200;

export interface InstrumentSlice {
  instrument: InstrumentInfo | null;
  sensorMode: SensorModeName;
  /** When the running acquisition entered "acquiring": the time of day (ms since the epoch), which a saved
   * record is stamped with. */
  acquireStartMs: number | null;
  /** The same moment on the monotonic clock (`performance.now()`): the samples' times are measured from it. */
  acquireStartMonoMs: number | null;
  fwUpdate: FwUpdateState;
  detectedVexels: unknown[] | null;
  vexelDetecting: boolean;
  cycleNextTime: number | null;
  cycleDurationSec: number | null;
  sensors: Sensor[];
  /**
   * Instrument streams in `sensors` that its link no longer lists (a partial rediscovery, another instrument):
   * kept only for the unsaved samples recorded on them.
   */
  keptStreamIds: StreamId[];
  peripherals: Peripheral[];
  chamberHc: number;
  chamberFwVersion: string | null;
  chamberScanning: boolean;
  chamberConnecting: boolean;
  chamberScanResults: ScanResult[];
  maintenanceAuthorized: boolean;
  sensorScanOpen: boolean;
  sensorScanRunning: boolean;
  sensorScanItems: SensorScanItem[];
  gpsTrack: TrackPoint[] | null;
  gpsTrackInfo: GpsTrackInfo | null;
  gpsBusy: boolean;
  gpsScanning: boolean;
  gpsConnecting: boolean;
  gpsScanResults: ScanResult[];
  gpsLog: string[];
  gpsSavedDevice: ScanResult | null;
  gloConnected: boolean;
  gloConnecting: boolean;
  gloScanning: boolean;
  gloDevices: GloDevice[];
  gloSavedDevice: GloDevice | null;
  gloLastFix: PositionFix | null;
  gloError: string | null;

  setMaintenanceAuthorized: (v: boolean) => void;
  setSensors: (v: Sensor[]) => void;
  setCycleNextTime: (v: number | null) => void;
  setCycleDuration: (v: number | null) => void;
  setChamberHc: (v: number) => void;
  setChamberFwVersion: (v: string | null) => void;
  setChamberScanning: (v: boolean) => void;
  setChamberConnecting: (v: boolean) => void;
  setGpsBusy: (v: boolean) => void;
  setGpsScanning: (v: boolean) => void;
  setGpsConnecting: (v: boolean) => void;
  setGpsSavedDevice: (v: ScanResult | null) => void;
  setGloConnected: (v: boolean) => void;
  setGloConnecting: (v: boolean) => void;
  setGloScanning: (v: boolean) => void;
  setGloSavedDevice: (v: GloDevice | null) => void;
  setGloLastFix: (v: PositionFix | null) => void;
  setGloError: (v: string | null) => void;
  setDetectedVexels: (v: unknown[] | null) => void;
  setVexelDetecting: (v: boolean) => void;

  connect: (instrument: InstrumentInfo) => void;
  disconnectInstrumentSoft: () => void;
  disconnect: () => void;
  beginSensorScan: () => void;
  addSensorScanItem: (name: string) => void;
  resolveSensorScanItem: (name: string, status: SensorScanStatus) => void;
  endSensorScan: () => void;
  closeSensorScan: () => void;
  updateInstrument: (patch: Partial<InstrumentInfo>) => void;
  setInstrumentSensors: (list: Sensor[]) => void;
  setSensorMode: (mode: SensorModeName) => void;
  updateSensor: (id: string, patch: Partial<Sensor>) => void;
  updateSensors: (patches: Record<string, Partial<Sensor>>) => void;
  updatePeripheral: (kind: PeripheralKind, patch: Partial<Peripheral>) => void;
  addChamberScanResult: (result: ScanResult) => void;
  addGpsScanResult: (result: ScanResult) => void;
  clearChamberScanResults: () => void;
  clearGpsScanResults: () => void;
  setGpsTrack: (points: TrackPoint[]) => void;
  clearGpsTrack: () => void;
  appendGpsLog: (line: string) => void;
  clearGpsLog: () => void;
  addGloDevice: (device: GloDevice) => void;
  clearGloDevices: () => void;
  setFwUpdate: (patch: Partial<FwUpdateState>) => void;
  mergeSensors: (list: Sensor[]) => void;
  removeChamberSensors: () => void;
}

const isChamberSensor = (s: Sensor) => AC_SENSOR_IDS.includes(s.id);

/** The stream holds samples of an acquisition that has not been saved. */
function holdsUnsavedSamples(s: StoreState, id: string): boolean {
  return !s.acquisitionSaved && (s.acquisitionSeries[id]?.length ?? 0) > 0;
}

const chamberConnected = (s: StoreState) => s.peripherals.some((p) => p.kind === 'chamber' && p.connected);

/**
 * The streams when a new acquisition begins with `series`: one kept for the acquisition before (an instrument
 * stream its link no longer lists, a chamber stream while no chamber is connected) stays only while it holds
 * samples of the new one, so none shows an old reading as current or gives the next record an empty dimension.
 */
export function streamsForNewAcquisition(
  s: StoreState,
  series: Record<StreamId, Sample[]>,
): Pick<InstrumentSlice, 'sensors' | 'keptStreamIds'> {
  const kept = (x: Sensor) => s.keptStreamIds.includes(x.id) || (isChamberSensor(x) && !chamberConnected(s));
  const sensors = s.sensors.filter((x) => !kept(x) || (series[x.id]?.length ?? 0) > 0);
  return { sensors, keptStreamIds: s.keptStreamIds.filter((id) => sensors.some((x) => x.id === id)) };
}

const emptyPeripheral = (kind: PeripheralKind): Peripheral => ({ kind, id: null, name: '', connected: false, rssi: null });

function withScanResult(list: ScanResult[], result: ScanResult): ScanResult[] {
  return list.some((r) => r.id === result.id)
    ? list.map((r) => (r.id === result.id ? { ...r, rssi: result.rssi } : r))
    : [...list, result];
}

const droppedInstrument = {
  instrument: null,
  sensorMode: 'paused' as SensorModeName,
  cycleNextTime: null,
  cycleDurationSec: null,
  detectedVexels: null,
  vexelDetecting: false,
};

export function createInstrumentSlice(set: NamedSet<StoreState>, _get: Get<StoreState>): InstrumentSlice {
  const name = (action: string) => `instrument/${action}`;
  return {
    instrument: null,
    sensorMode: 'paused',
    acquireStartMs: null,
    acquireStartMonoMs: null,
    fwUpdate: { phase: 'idle', progress: 0, error: null },
    detectedVexels: null,
    vexelDetecting: false,
    cycleNextTime: null,
    cycleDurationSec: null,
    sensors: [],
    keptStreamIds: [],
    peripherals: [],
    chamberHc: DEFAULT_CHAMBER_HC,
    chamberFwVersion: null,
    chamberScanning: false,
    chamberConnecting: false,
    chamberScanResults: [],
    maintenanceAuthorized: false,
    sensorScanOpen: false,
    sensorScanRunning: false,
    sensorScanItems: [],
    gpsTrack: null,
    gpsTrackInfo: null,
    gpsBusy: false,
    gpsScanning: false,
    gpsConnecting: false,
    gpsScanResults: [],
    gpsLog: [],
    gpsSavedDevice: null,
    gloConnected: false,
    gloConnecting: false,
    gloScanning: false,
    gloDevices: [],
    gloSavedDevice: null,
    gloLastFix: null,
    gloError: null,

    setMaintenanceAuthorized: setter(set, 'maintenanceAuthorized', name('setMaintenanceAuthorized')),
    setSensors: setter(set, 'sensors', name('setSensors')),
    setCycleNextTime: setter(set, 'cycleNextTime', name('setCycleNextTime')),
    setCycleDuration: setter(set, 'cycleDurationSec', name('setCycleDuration')),
    setChamberHc: setter(set, 'chamberHc', name('setChamberHc')),
    setChamberFwVersion: setter(set, 'chamberFwVersion', name('setChamberFwVersion')),
    setChamberScanning: setter(set, 'chamberScanning', name('setChamberScanning')),
    setChamberConnecting: setter(set, 'chamberConnecting', name('setChamberConnecting')),
    setGpsBusy: setter(set, 'gpsBusy', name('setGpsBusy')),
    setGpsScanning: setter(set, 'gpsScanning', name('setGpsScanning')),
    setGpsConnecting: setter(set, 'gpsConnecting', name('setGpsConnecting')),
    setGpsSavedDevice: setter(set, 'gpsSavedDevice', name('setGpsSavedDevice')),
    setGloConnected: setter(set, 'gloConnected', name('setGloConnected')),
    setGloConnecting: setter(set, 'gloConnecting', name('setGloConnecting')),
    setGloScanning: setter(set, 'gloScanning', name('setGloScanning')),
    setGloSavedDevice: setter(set, 'gloSavedDevice', name('setGloSavedDevice')),
    setGloLastFix: setter(set, 'gloLastFix', name('setGloLastFix')),
    setGloError: setter(set, 'gloError', name('setGloError')),
    setDetectedVexels: setter(set, 'detectedVexels', name('setDetectedVexels')),
    setVexelDetecting: setter(set, 'vexelDetecting', name('setVexelDetecting')),

    connect: (instrument) =>
      set(
        (s) => ({
          instrument,
          cycleNextTime: null,
          cycleDurationSec: null,
          // A peripheral connected before the instrument keeps its slot.
          peripherals: (['chamber', 'gps'] as const).map(
            (kind) => s.peripherals.find((p) => p.kind === kind && p.connected) ?? emptyPeripheral(kind),
          ),
          detectedVexels: null,
          vexelDetecting: false,
        }),
        name('connect'),
      ),

    disconnectInstrumentSoft: () =>
      set(
        (s) =>
          selectHasUnsavedAcquisition(s)
            ? droppedInstrument
            : { ...droppedInstrument, sensors: s.sensors.filter(isChamberSensor), keptStreamIds: [] },
        name('disconnectInstrumentSoft'),
      ),

    disconnect: () =>
      set(
        (s) => ({
          ...droppedInstrument,
          ...(selectHasUnsavedAcquisition(s) ? {} : { sensors: [], keptStreamIds: [] }),
          peripherals: [],
          chamberScanning: false,
          chamberConnecting: false,
          chamberScanResults: [],
        }),
        name('disconnect'),
      ),

    beginSensorScan: () =>
      set({ sensorScanOpen: true, sensorScanRunning: true, sensorScanItems: [] }, name('beginSensorScan')),
    addSensorScanItem: (item) =>
      set(
        (s) =>
          s.sensorScanItems.some((i) => i.name === item)
            ? {}
            : { sensorScanItems: [...s.sensorScanItems, { name: item, status: 'scanning' }] },
        name('addSensorScanItem'),
      ),
    resolveSensorScanItem: (item, status) =>
      set((s) => {
        let index = s.sensorScanItems.findIndex((i) => i.name === item);
        if (index < 0) index = s.sensorScanItems.map((i) => i.status).lastIndexOf('scanning');
        if (index < 0) return {};
        return { sensorScanItems: s.sensorScanItems.map((i, k) => (k === index ? { ...i, status } : i)) };
      }, name('resolveSensorScanItem')),
    endSensorScan: () =>
      set(
        (s) => ({
          sensorScanRunning: false,
          sensorScanItems: s.sensorScanItems.map((i) =>
            i.status === 'scanning' ? { ...i, status: 'notFound' as const } : i,
          ),
        }),
        name('endSensorScan'),
      ),
    closeSensorScan: () => set({ sensorScanOpen: false, sensorScanRunning: false }, name('closeSensorScan')),

    updateInstrument: (patch) =>
      set((s) => (s.instrument ? { instrument: { ...s.instrument, ...patch } } : {}), name('updateInstrument')),
    // Both links' discoveries end here: one that found nothing replaces nothing, and one that found only part
    // of the streams keeps those that hold samples of an unsaved acquisition, until a new one begins.
    setInstrumentSensors: (list) =>
      set((s) => {
        const found = list.filter((x) => !isChamberSensor(x));
        if (found.length === 0) return {};
        const kept = s.sensors.filter(
          (x) => !isChamberSensor(x) && !found.some((y) => y.id === x.id) && holdsUnsavedSamples(s, x.id),
        );
        return {
          sensors: [...found, ...kept, ...s.sensors.filter(isChamberSensor)],
          keptStreamIds: kept.map((x) => x.id),
        };
      }, name('setInstrumentSensors')),
    setSensorMode: (mode) =>
      set((s) => {
        const entering = mode === 'acquiring' && s.sensorMode !== 'acquiring';
        // Which moment came first is told on the monotonic clock: the time of day may have been set back between.
        const stale = s.acquireStartMonoMs == null || s.acquireStartMonoMs < s.acquisitionStartMonoMs;
        return entering && stale
          ? { sensorMode: mode, acquireStartMs: Date.now(), acquireStartMonoMs: performance.now() }
          : { sensorMode: mode };
      }, name('setSensorMode')),
    updateSensor: (id, patch) =>
      set((s) => ({ sensors: s.sensors.map((x) => (x.id === id ? { ...x, ...patch } : x)) }), name('updateSensor')),
    updateSensors: (patches) =>
      set((s) => {
        if (Object.keys(patches).length === 0) return {};
        return { sensors: s.sensors.map((x) => (patches[x.id] ? { ...x, ...patches[x.id] } : x)) };
      }, name('updateSensors')),
    // A peripheral connected before any slot exists (a chamber without an instrument) gets its slot here.
    updatePeripheral: (kind, patch) =>
      set(
        (s) => ({
          peripherals: s.peripherals.some((p) => p.kind === kind)
            ? s.peripherals.map((p) => (p.kind === kind ? { ...p, ...patch } : p))
            : [...s.peripherals, { ...emptyPeripheral(kind), ...patch }],
        }),
        name('updatePeripheral'),
      ),
    addChamberScanResult: (result) =>
      set((s) => ({ chamberScanResults: withScanResult(s.chamberScanResults, result) }), name('addChamberScanResult')),
    addGpsScanResult: (result) =>
      set((s) => ({ gpsScanResults: withScanResult(s.gpsScanResults, result) }), name('addGpsScanResult')),
    clearChamberScanResults: () => set({ chamberScanResults: [] }, name('clearChamberScanResults')),
    clearGpsScanResults: () => set({ gpsScanResults: [] }, name('clearGpsScanResults')),
    setGpsTrack: (points) =>
      set(
        {
          gpsTrack: points,
          gpsTrackInfo: {
            points: points.length,
            startMs: points.length ? points[0].tMs : null,
            endMs: points.length ? points[points.length - 1].tMs : null,
          },
        },
        name('setGpsTrack'),
      ),
    clearGpsTrack: () => set({ gpsTrack: null, gpsTrackInfo: null }, name('clearGpsTrack')),
    appendGpsLog: (line) => set((s) => ({ gpsLog: [...s.gpsLog, line].slice(-GPS_LOG_LIMIT) }), name('appendGpsLog')),
    clearGpsLog: () => set({ gpsLog: [] }, name('clearGpsLog')),
    addGloDevice: (device) =>
      set((s) => {
        const listed = s.gloDevices.find((d) => d.mac === device.mac);
        if (!listed) return { gloDevices: [...s.gloDevices, device] };
        const bonded = Boolean(listed.bonded || device.bonded);
        return { gloDevices: s.gloDevices.map((d) => (d === listed ? { ...listed, ...device, bonded } : d)) };
      }, name('addGloDevice')),
    clearGloDevices: () => set({ gloDevices: [] }, name('clearGloDevices')),
    setFwUpdate: (patch) => set((s) => ({ fwUpdate: { ...s.fwUpdate, ...patch } }), name('setFwUpdate')),
    mergeSensors: (list) =>
      set((s) => {
        const added = list.filter((x) => !s.sensors.some((y) => y.id === x.id));
        return added.length ? { sensors: [...s.sensors, ...added] } : {};
      }, name('mergeSensors')),
    // The chamber's streams that hold samples of an unsaved acquisition stay, so it can still be shown and saved.
    removeChamberSensors: () =>
      set(
        (s) => ({ sensors: s.sensors.filter((x) => !isChamberSensor(x) || holdsUnsavedSamples(s, x.id)) }),
        name('removeChamberSensors'),
      ),
  };
}
