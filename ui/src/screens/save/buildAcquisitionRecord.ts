// The record that saving the acquisition just run stores, built from one read of the store.
import { finiteSamples, linReg, storedFit } from '@/lib/flux';
import { computeGeoStats } from '@/lib/instrument/positions';
import { makeSensor, RESERVED_STREAM } from '@/lib/instrument/streams';
import { textKeyed } from '@/lib/keyed/textKeyed';
import { applyManualSoilTemp, parseSoilTemp, type SoilTempTexts } from '@/lib/soilTemp';
import type { Sensor, StoreState } from '@/lib/store';
import type { Dimension, NewAcquisition, Regression, Sample, StreamId } from '@/lib/types';
import { inWindow } from '@/screens/charts/chartData';

/** The accumulation chamber's temperature (°C) and pressure (hPa) streams. */
export const CHAMBER_TEMPERATURE_ID: StreamId = '53b1';
export const CHAMBER_PRESSURE_ID: StreamId = '53b0';

export type RecordSource = Pick<
  StoreState,
  | 'saveModalSite'
  | 'saveModalPt'
  | 'saveModalNote'
  | 'saveModalCampaignId'
  | 'saveModalSoilTemp'
  | 'acquireStartMs'
  | 'acquisitionStartMs'
  | 'acquisitionSeries'
  | 'gpsPoints'
  | 'instrument'
  | 'chamberHc'
  | 'sensors'
  | 'chartIntegByStream'
>;

/** Site and sampling point are both required. */
export function canSaveAcquisition(site: string, samplingPoint: string): boolean {
  return site.trim() !== '' && samplingPoint.trim() !== '';
}

/** The fit over a flux stream's samples inside its window; none with fewer than two samples there or no finite line. */
function windowRegression(samples: readonly Sample[], start: number | null, end: number | null): Regression | null {
  const inside = finiteSamples(samples).filter((s) => inWindow(s.t, start, end));
  if (inside.length < 2) return null;
  return storedFit(linReg(inside), inside.length);
}

const dimensionOf = (sensor: Sensor): Dimension => ({
  id: sensor.id,
  name: sensor.name,
  unit: sensor.unit,
  kind: sensor.kind,
  ...(sensor.hidden ? { hidden: true } : {}),
});

/**
 * One dimension per stream the store knows, in store order, and one for every series that none describes
 * (whatever a link did to the streams meanwhile), named from the catalogue: the record never keeps samples
 * without their stream. The instrument's reserved stream keeps its samples and, as everywhere, no stream.
 */
function recordDimensions(s: Pick<RecordSource, 'sensors' | 'acquisitionSeries'>): Dimension[] {
  const known = new Set(s.sensors.map((sensor) => sensor.id));
  const undescribed = Object.keys(s.acquisitionSeries).filter(
    (id) => !known.has(id) && id !== RESERVED_STREAM && s.acquisitionSeries[id].length > 0,
  );
  return [...s.sensors, ...undescribed.map((id) => makeSensor(id, '', '', null, true, false))].map(dimensionOf);
}

export function buildAcquisitionRecord(s: RecordSource, texts: SoilTempTexts): NewAcquisition {
  const geoStats = computeGeoStats(s.gpsPoints);
  let dimensions = recordDimensions(s);
  // Keyed by the instrument's stream ids.
  const regressions = textKeyed<Regression | null>();
  const rangeStart = textKeyed<number | null>();
  const rangeEnd = textKeyed<number | null>();
  for (const dimension of dimensions) {
    const range = s.chartIntegByStream[dimension.id];
    const start = range?.start ?? null;
    const end = range?.end ?? null;
    rangeStart[dimension.id] = start;
    rangeEnd[dimension.id] = end;
    regressions[dimension.id] =
      dimension.kind === 'flux' ? windowRegression(s.acquisitionSeries[dimension.id] ?? [], start, end) : null;
  }

  let data = s.acquisitionSeries;
  let acTemperatures = (s.acquisitionSeries[CHAMBER_TEMPERATURE_ID] ?? []).map((p) => p.v);
  const soilTemp = parseSoilTemp(s.saveModalSoilTemp);
  if (soilTemp !== null) ({ dimensions, data, acTemperatures } = applyManualSoilTemp(dimensions, data, soilTemp, texts));

  return {
    // The acquisition's own start, not the moment of saving: exports and geotagging place every sample at
    // `timestamp` + its `t`, so any delay before saving would shift them all.
    timestamp: s.acquireStartMs ?? s.acquisitionStartMs,
    site: s.saveModalSite.trim(),
    samplingPoint: s.saveModalPt.trim(),
    note: s.saveModalNote.trim(),
    latitude: geoStats?.lat.mean ?? 0,
    longitude: geoStats?.lon.mean ?? 0,
    elevation: geoStats?.alt.mean ?? 0,
    deviceName: s.instrument?.name ?? '',
    acHeight: s.chamberHc,
    dimensions,
    data,
    gpsPoints: s.gpsPoints,
    geoStats,
    regressions,
    rangeStart,
    rangeEnd,
    acTemperatures,
    acPressures: (s.acquisitionSeries[CHAMBER_PRESSURE_ID] ?? []).map((p) => p.v),
    campaignId: s.saveModalCampaignId === '' ? null : s.saveModalCampaignId,
    etrexFix: null,
  };
}

/** The sampling point the dialog opens with: the instrument's own, until campaigns propose their next point. */
export function proposedSamplingPoint(s: Pick<StoreState, 'instrument'>): string {
  return s.instrument?.samplingPoint ?? '';
}
