import { textKeyed } from '../keyed/textKeyed';
import { useSettingsStore } from '../settings';
import type { GpsPoint, Sample, StreamId } from '../types';
import { setter, type Get, type NamedSet } from './named';
import { streamsForNewAcquisition } from './instrumentSlice';
import { sampleElapsedSec } from './selectors';
import type { StoreState } from './index';

/** The mass-flow stream watched by the bad-flow counter, and the counter's ceiling. */
export const MFC_FLOW_DIM: StreamId = '53a1';
export const MFC_BADFLOW_THRESHOLD = 5;
// A flow further than this fraction from the set point counts as bad.
const BAD_FLOW_DEVIATION = 0.3;

/**
 * A flow reading in the set point's unit (sccm), from the unit its stream reports: L/min is a thousand sccm;
 * sccm, ml/min and a stream without a known unit are taken as they are.
 */
export function flowInSccm(value: number, unit: string | undefined): number {
  return unit?.trim().toLowerCase() === 'l/min' ? value * 1000 : value;
}

export type PendingTransition = 'starting' | 'stopping';

/** What a save stored: the acquisition as its record was built from it. */
export type SavedAcquisition = Pick<StoreState, 'acquisitionStartMonoMs' | 'acquisitionSeries' | 'gpsPoints'>;

export interface AcquisitionParams {
  intervalMs: number;
  mfcSetpoint: number;
  gssFilter: number;
  setGssZero: boolean;
  gssZeroFallback: number;
}

export interface AcquisitionSlice {
  /** By stream id (the instrument's own text): a map without a prototype. */
  acquisitionSeries: Record<StreamId, Sample[]>;
  /** When the record began: the time of day (ms since the epoch), shown and saved. */
  acquisitionStartMs: number;
  /** The same moment on the monotonic clock (`performance.now()`): elapsed times are measured from it. */
  acquisitionStartMonoMs: number;
  mfcBadFlow: number;
  acquisitionIntervalMs: number;
  acquisitionMfcSetpoint: number;
  acquisitionGssFilter: number;
  acquisitionSetGssZero: boolean;
  acquisitionGssZeroFallback: number;
  acquisitionPendingTransition: PendingTransition | null;
  gpsPoints: GpsPoint[];
  acquisitionSaved: boolean;
  saveModalVisible: boolean;
  saveModalSite: string;
  saveModalPt: string;
  saveModalNote: string;
  saveModalCampaignId: string;
  saveModalSoilTemp: string;
  saveModalDone: boolean;

  setAcquisitionPendingTransition: (v: PendingTransition | null) => void;
  setAcquisitionSaved: (v: boolean) => void;
  setSaveModalSite: (v: string) => void;
  setSaveModalPt: (v: string) => void;
  setSaveModalNote: (v: string) => void;
  setSaveModalCampaignId: (v: string) => void;
  setSaveModalSoilTemp: (v: string) => void;
  resetAcquisition: () => void;
  setAcquisitionParams: (params: AcquisitionParams) => void;
  appendSensorPoints: (values: Record<StreamId, number>, t: number) => void;
  /**
   * A set of readings taken together (a notification or a poll cycle), in one change of the store: each stream's
   * value and, while the instrument is acquiring, the series at the acquisition's elapsed time.
   */
  recordReadings: (values: Record<StreamId, number>) => void;
  appendGpsPoint: (point: GpsPoint) => void;
  openSaveModal: (samplingPoint?: string) => void;
  closeSaveModal: () => void;
  /**
   * The dialog's save succeeded: `saved` is what it stored (by default the whole acquisition held now). Samples
   * recorded after the record was built are not marked saved: they become a new, unsaved acquisition.
   */
  setSaveModalDone: (saved?: SavedAcquisition) => void;
}

function co2Limits(): Record<StreamId, number | null> {
  const s = useSettingsStore.getState();
  return textKeyed({ '53a4': s.co2GssLimit, '53aa': s.co2LicorLimit, '53ae': s.co2VaisalaLimit });
}

/** Sample times are kept to one decimal of a second. */
export const roundSampleTime = (t: number) => Math.round(10 * t) / 10;

/** The series with one sample a stream at `t` (CO2 capped at its limit), and the bad-flow counter after it. */
function withSensorPoints(
  s: StoreState,
  values: Record<StreamId, number>,
  t: number,
): Pick<AcquisitionSlice, 'acquisitionSeries' | 'mfcBadFlow'> {
  const limits = co2Limits();
  const time = roundSampleTime(t);
  const series = textKeyed(s.acquisitionSeries);
  for (const [id, raw] of Object.entries(values)) {
    const limit = limits[id];
    const v = limit != null && raw > limit ? limit : raw;
    series[id] = [...(series[id] ?? []), { t: time, v }];
  }
  let mfcBadFlow = s.mfcBadFlow;
  const reading = values[MFC_FLOW_DIM];
  if (reading !== undefined && s.acquisitionMfcSetpoint > 0) {
    const flow = flowInSccm(reading, s.sensors.find((x) => x.id === MFC_FLOW_DIM)?.unit);
    const bad = Math.abs(flow / s.acquisitionMfcSetpoint - 1) > BAD_FLOW_DEVIATION;
    mfcBadFlow = bad ? Math.min(MFC_BADFLOW_THRESHOLD, mfcBadFlow + 1) : Math.max(0, mfcBadFlow - 1);
  }
  return { acquisitionSeries: series, mfcBadFlow };
}

/** Each stream's samples recorded after `saved`, the same acquisition: series only ever grow at their end. */
function samplesAfter(s: StoreState, saved: SavedAcquisition): [StreamId, Sample[]][] {
  return Object.entries(s.acquisitionSeries)
    .map(([id, series]): [StreamId, Sample[]] => [id, series.slice(saved.acquisitionSeries[id]?.length ?? 0)])
    .filter(([, later]) => later.length > 0);
}

/**
 * A new, unsaved acquisition of what `s` recorded after the save of `saved`: it begins with the first of those
 * samples (now, when there is none yet) and its samples and positions are timed from there. Positions taken
 * before it began belong to no acquisition, as they would while nothing is recorded.
 */
function acquisitionAfterSave(
  s: StoreState,
  saved: SavedAcquisition,
): Pick<
  StoreState,
  | 'acquisitionSeries'
  | 'acquisitionStartMs'
  | 'acquisitionStartMonoMs'
  | 'acquireStartMs'
  | 'acquireStartMonoMs'
  | 'gpsPoints'
  | 'acquisitionSaved'
> {
  const later = samplesAfter(s, saved);
  const nowMono = performance.now();
  const originMono = s.acquireStartMonoMs ?? s.acquisitionStartMonoMs;
  const firstT = Math.min(...later.map(([, x]) => x[0].t));
  const startMono = later.length ? originMono + 1000 * firstT : nowMono;
  const series = textKeyed<Sample[]>();
  for (const [id, samples] of later) series[id] = samples.map((p) => ({ t: roundSampleTime(p.t - firstT), v: p.v }));
  // Positions are timed from the record's start, not from the entry into "acquiring".
  const gpsShiftSec = (startMono - s.acquisitionStartMonoMs) / 1000;
  const gpsPoints = s.gpsPoints
    .slice(saved.gpsPoints.length)
    .map((p) => ({ ...p, t: p.t - gpsShiftSec }))
    .filter((p) => p.t >= 0);
  const startMs = Date.now() - (nowMono - startMono);
  return {
    acquisitionSeries: series,
    acquisitionStartMs: startMs,
    acquisitionStartMonoMs: startMono,
    acquireStartMs: startMs,
    acquireStartMonoMs: startMono,
    gpsPoints,
    acquisitionSaved: false,
  };
}

/**
 * The store after samples recorded at `t` (seconds from the time origin): never into a saved acquisition, where
 * they would be in no record; the first of them after a save begins a new one, at t = 0.
 */
function withRecorded(s: StoreState, values: Record<StreamId, number>, t: number): Partial<StoreState> {
  if (!s.acquisitionSaved) return withSensorPoints(s, values, t);
  const fresh = acquisitionAfterSave(s, s);
  const recorded = withSensorPoints({ ...s, ...fresh }, values, 0);
  return { ...fresh, ...recorded, ...streamsForNewAcquisition(s, recorded.acquisitionSeries) };
}

export function createAcquisitionSlice(set: NamedSet<StoreState>, _get: Get<StoreState>): AcquisitionSlice {
  const name = (action: string) => `acquisition/${action}`;
  return {
    acquisitionSeries: textKeyed(),
    acquisitionStartMs: Date.now(),
    acquisitionStartMonoMs: performance.now(),
    mfcBadFlow: 0,
    acquisitionIntervalMs: 1000,
    acquisitionMfcSetpoint: 800,
    acquisitionGssFilter: 64,
    acquisitionSetGssZero: true,
    acquisitionGssZeroFallback: 417,
    acquisitionPendingTransition: null,
    gpsPoints: [],
    acquisitionSaved: false,
    saveModalVisible: false,
    saveModalSite: '',
    saveModalPt: '',
    saveModalNote: '',
    saveModalCampaignId: '',
    saveModalSoilTemp: '',
    saveModalDone: false,

    setAcquisitionPendingTransition: setter(set, 'acquisitionPendingTransition', name('setPendingTransition')),
    setAcquisitionSaved: setter(set, 'acquisitionSaved', name('setSaved')),
    setSaveModalSite: setter(set, 'saveModalSite', name('setSaveModalSite')),
    setSaveModalPt: setter(set, 'saveModalPt', name('setSaveModalPt')),
    setSaveModalNote: setter(set, 'saveModalNote', name('setSaveModalNote')),
    setSaveModalCampaignId: setter(set, 'saveModalCampaignId', name('setSaveModalCampaignId')),
    setSaveModalSoilTemp: setter(set, 'saveModalSoilTemp', name('setSaveModalSoilTemp')),

    // Streams kept for the acquisition before end with it: a new one must not take a kept chamber stream's last
    // reading for its pressure or temperature, nor show another's as current.
    resetAcquisition: () =>
      set(
        (s) => ({
          acquisitionSeries: textKeyed(),
          acquisitionStartMs: Date.now(),
          acquisitionStartMonoMs: performance.now(),
          gpsPoints: [],
          acquisitionSaved: false,
          mfcBadFlow: 0,
          ...streamsForNewAcquisition(s, textKeyed()),
        }),
        name('reset'),
      ),
    setAcquisitionParams: (p) =>
      set(
        {
          acquisitionIntervalMs: p.intervalMs,
          acquisitionMfcSetpoint: p.mfcSetpoint,
          acquisitionGssFilter: p.gssFilter,
          acquisitionSetGssZero: p.setGssZero,
          acquisitionGssZeroFallback: p.gssZeroFallback,
        },
        name('setParams'),
      ),

    appendSensorPoints: (values, t) => set((s) => withRecorded(s, values, t), name('appendSensorPoints')),

    recordReadings: (values) =>
      set((s) => {
        const withValues = { ...s, sensors: s.sensors.map((x) => (x.id in values ? { ...x, value: values[x.id] } : x)) };
        if (s.sensorMode !== 'acquiring') return { sensors: withValues.sensors };
        return { sensors: withValues.sensors, ...withRecorded(withValues, values, sampleElapsedSec(s)) };
      }, name('recordReadings')),

    appendGpsPoint: (point) => set((s) => ({ gpsPoints: [...s.gpsPoints, point] }), name('appendGpsPoint')),

    openSaveModal: (samplingPoint = '') =>
      set(
        {
          saveModalVisible: true,
          saveModalSite: '',
          saveModalNote: '',
          saveModalCampaignId: '',
          saveModalSoilTemp: '',
          saveModalPt: samplingPoint,
          saveModalDone: false,
        },
        name('openSaveModal'),
      ),
    closeSaveModal: () => set({ saveModalVisible: false }, name('closeSaveModal')),
    setSaveModalDone: (saved) =>
      set((s) => {
        const stored = saved ?? s;
        // A new acquisition began while the record was being stored: the one held now was never saved.
        if (stored.acquisitionStartMonoMs !== s.acquisitionStartMonoMs) return { saveModalDone: true };
        if (samplesAfter(s, stored).length === 0) return { saveModalDone: true, acquisitionSaved: true };
        const later = acquisitionAfterSave(s, stored);
        return { saveModalDone: true, ...later, ...streamsForNewAcquisition(s, later.acquisitionSeries) };
      }, name('setSaveModalDone')),
  };
}
