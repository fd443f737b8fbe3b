import { textKeyed } from '../keyed/textKeyed';
import { useSettingsStore } from '../settings';
import type { GpsPoint, Sample, StreamId } from '../types';
import { setter, type Get, type NamedSet } from './named';
import { AC_SENSOR_IDS } from './instrumentSlice';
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
  setSaveModalDone: () => void;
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

const chamberConnected = (s: StoreState) => s.peripherals.some((p) => p.kind === 'chamber' && p.connected);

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

    // Chamber streams kept for the acquisition before, while no chamber is connected, end with it: a new one
    // must not take their last readings for its pressure and temperature.
    resetAcquisition: () =>
      set(
        (s) => ({
          acquisitionSeries: textKeyed(),
          acquisitionStartMs: Date.now(),
          acquisitionStartMonoMs: performance.now(),
          gpsPoints: [],
          acquisitionSaved: false,
          mfcBadFlow: 0,
          ...(chamberConnected(s) ? {} : { sensors: s.sensors.filter((x) => !AC_SENSOR_IDS.includes(x.id)) }),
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

    appendSensorPoints: (values, t) => set((s) => withSensorPoints(s, values, t), name('appendSensorPoints')),

    recordReadings: (values) =>
      set((s) => {
        const sensors = s.sensors.map((x) => (x.id in values ? { ...x, value: values[x.id] } : x));
        return s.sensorMode === 'acquiring' ? { sensors, ...withSensorPoints(s, values, sampleElapsedSec(s)) } : { sensors };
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
    setSaveModalDone: () => set({ saveModalDone: true, acquisitionSaved: true }, name('setSaveModalDone')),
  };
}
