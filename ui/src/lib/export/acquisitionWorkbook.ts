// One acquisition as a workbook: the long-format result sheet, the information sheet and a sheet of raw
// samples per stream, with the flux computed from the saved regressions.
import {
  computeFlux,
  DEFAULT_PRESSURE_PA,
  DEFAULT_TEMPERATURE_K,
  finiteSamples,
  fluxDisplayUnit,
  fluxUnitLabel,
  getMolarMass,
  linReg,
  meanPressurePa,
  meanTemperatureK,
  type FluxUnit,
} from '@/lib/flux';
import type { Acquisition, Dimension, Sample, StreamId } from '@/lib/types';
import { CHAMBER_PRESSURE_ID, CHAMBER_RH_ID, CHAMBER_TEMPERATURE_ID, exportIdOf } from './exportIds';
import type { XlsxLabels } from './labels';
import type { Cell, SheetLayout, WorkbookLayout } from './sheets';
import { endTimeMs, isoTime, localDateTimeCell, localStamp, sampleTimeMs } from './stamps';
import { utmPosition } from './utm';

/** R in the units the chamber constant uses (R × 10⁶). */
const ACK_GAS_CONSTANT = 8314462.618000001;

export interface FluxEntry {
  id: StreamId;
  uuid: string;
  name: string;
  unit: string;
  average: number;
  flux: number;
  fluxUnit: string;
  fluxMol: number;
  slope: number;
  intercept: number;
  r2: number;
  numPoints: number;
  begin: number;
  end: number;
}

export interface RecEntry {
  id: StreamId | null;
  uuid: string;
  name: string;
  unit: string;
  average: number;
  stdDev: number;
  min: number;
  max: number;
  count: number;
}

export interface SngEntry {
  id: StreamId;
  uuid: string;
  name: string;
  unit: string;
  average: number;
}

/** What the summary keeps of each exported acquisition. */
export interface Pivot {
  timestamp: number;
  site: string;
  samplingPoint: string;
  latitude: number;
  longitude: number;
  hc: number;
  note: string;
  fluxEntries: FluxEntry[];
  recEntries: RecEntry[];
  sngEntries: SngEntry[];
}

export const RESULT_COLUMNS = [
  'SamplingpointID',
  'ParamID',
  'ParamType',
  'SampleDateTime',
  'Result',
  'Unit',
  'InstrumentID',
  'OperatorID',
  'LabAnalysisLot',
  'Status',
  'SampleID',
  'QAQCType',
  'AnalysisMethod',
  'CalRefID',
  'Analyte',
  'MDL',
  'RL',
  'UpperCal',
  'Comments',
] as const;

interface Stats {
  average: number;
  stdDev: number;
  min: number;
  max: number;
  count: number;
}

/** Average, population standard deviation, extremes and count of the finite values. */
function stats(samples: readonly Sample[]): Stats {
  const values = finiteSamples(samples).map((s) => s.v);
  const count = values.length;
  if (count === 0) return { average: NaN, stdDev: NaN, min: NaN, max: NaN, count: 0 };
  const average = values.reduce((sum, v) => sum + v, 0) / count;
  const variance = values.reduce((sum, v) => sum + (v - average) ** 2, 0) / count;
  return { average, stdDev: Math.sqrt(variance), min: Math.min(...values), max: Math.max(...values), count };
}

const CHAMBER_NAMES: ReadonlyArray<[StreamId, keyof XlsxLabels]> = [
  [CHAMBER_PRESSURE_ID, 'acPressure'],
  [CHAMBER_TEMPERATURE_ID, 'acTemperature'],
  [CHAMBER_RH_ID, 'acRh'],
];

/** Defaults for chamber readings an acquisition lacks, in the order they are added. */
function chamberDefaults(labels: XlsxLabels): Array<[StreamId, RecEntry]> {
  const fixed = (uuid: string, name: string, unit: string, average: number): RecEntry => ({
    id: null,
    uuid,
    name,
    unit,
    average,
    stdDev: 0,
    min: average,
    max: average,
    count: 1,
  });
  return [
    [CHAMBER_PRESSURE_ID, fixed('AC-Pressure', labels.acPressure, 'hPa', DEFAULT_PRESSURE_PA / 100)],
    [CHAMBER_RH_ID, fixed('AC-RH', labels.acRh, '%', 50)],
    [CHAMBER_TEMPERATURE_ID, fixed('AC-Temperature', labels.acTemperature, '°C', DEFAULT_TEMPERATURE_K - 273.15)],
  ];
}

interface Context {
  a: Acquisition;
  labels: XlsxLabels;
  preference: FluxUnit;
  pressurePa: number;
  temperatureK: number;
}

function fluxEntry(ctx: Context, d: Dimension, samples: Sample[]): FluxEntry {
  const { a } = ctx;
  const saved = a.regressions?.[d.id] ?? null;
  const reg = saved ?? linReg(samples);
  const molarMass = getMolarMass(d.id);
  const h = a.acHeight;
  const rangeStart = a.rangeStart?.[d.id] ?? null;
  const rangeEnd = a.rangeEnd?.[d.id] ?? null;
  return {
    id: d.id,
    uuid: exportIdOf(d.id),
    name: d.name,
    unit: d.unit,
    average: stats(samples).average,
    flux: computeFlux(reg.slope, h, ctx.pressurePa, ctx.temperatureK, molarMass, ctx.preference),
    fluxUnit: fluxUnitLabel(fluxDisplayUnit(d.id, ctx.preference)),
    fluxMol: computeFlux(reg.slope, h, ctx.pressurePa, ctx.temperatureK, molarMass, 'mol/m²/d'),
    slope: reg.slope,
    intercept: reg.intercept,
    r2: reg.r2,
    numPoints: saved?.numPoints ?? samples.length,
    begin: sampleTimeMs(a.timestamp, rangeStart ?? samples[0].t),
    end: sampleTimeMs(a.timestamp, rangeEnd ?? samples[samples.length - 1].t),
  };
}

function streamSheet(ctx: Context, d: Dimension, samples: Sample[], flux: FluxEntry | null): SheetLayout {
  const { a, labels } = ctx;
  const t0 = samples[0].t;
  const base = (s: Sample): Cell[] => [
    localDateTimeCell(sampleTimeMs(a.timestamp, s.t)),
    s.v,
    // 4.1 s is 4099.9999… ms in floating point: whole milliseconds are meant.
    Math.round(1000 * (s.t - t0)),
  ];
  if (!flux) return { name: d.name, header: [labels.dateTime, labels.value, labels.milliseconds], rows: samples.map(base) };
  const last = samples.length - 1;
  return {
    name: d.name,
    header: [labels.dateTime, labels.value, labels.milliseconds, 'a', 'b', 't0', 'te', `${labels.flux} ${flux.fluxUnit}`],
    rows: samples.map((s, i) =>
      i === last
        ? [...base(s), flux.slope, flux.intercept, a.rangeStart?.[d.id] ?? null, a.rangeEnd?.[d.id] ?? null, flux.flux]
        : [...base(s), null, null, null, null, null],
    ),
  };
}

/** The workbook of one acquisition and its summary record; null when it has no sample at all. */
export function acquisitionWorkbook(
  a: Acquisition,
  labels: XlsxLabels,
  preference: FluxUnit,
): { workbook: WorkbookLayout; pivot: Pivot } | null {
  const end = endTimeMs(a);
  if (end === null) return null;
  const ctx: Context = {
    a,
    labels,
    preference,
    pressurePa: meanPressurePa(a.acPressures),
    temperatureK: meanTemperatureK(a.acTemperatures),
  };
  const stamp = localStamp(end);
  const sampleId = `${a.site}_${stamp}`;

  const fluxEntries: FluxEntry[] = [];
  const recEntries: RecEntry[] = [];
  const sngEntries: SngEntry[] = [];
  const streamSheets: SheetLayout[] = [];
  const fluxSamples = new Map<FluxEntry, Sample[]>();

  for (const d of a.dimensions) {
    const samples = a.data[d.id];
    if (!samples || samples.length === 0) continue;
    let flux: FluxEntry | null = null;
    if (d.kind === 'flux') {
      flux = fluxEntry(ctx, d, samples);
      fluxEntries.push(flux);
      fluxSamples.set(flux, samples);
    } else if (d.kind === 'rec') {
      const chamber = CHAMBER_NAMES.find(([id]) => id === d.id);
      recEntries.push({ id: d.id, uuid: exportIdOf(d.id), name: chamber ? labels[chamber[1]] : d.name, unit: d.unit, ...stats(samples) });
    } else {
      sngEntries.push({ id: d.id, uuid: exportIdOf(d.id), name: d.name, unit: d.unit, average: stats(samples).average });
    }
    streamSheets.push(streamSheet(ctx, d, samples, flux));
  }
  for (const [id, entry] of chamberDefaults(labels)) {
    if (!recEntries.some((r) => r.id === id)) recEntries.push(entry);
  }

  const ack = (86400 * ctx.pressurePa * a.acHeight) / (ACK_GAS_CONSTANT * ctx.temperatureK);
  const endIso = isoTime(end);
  const rows: Cell[][] = [];
  for (const flux of fluxEntries) {
    const n = flux.uuid;
    const lot = `${a.site}_${n}_${stamp}`;
    const row = (param: string, type: 'N' | 'E', when: string, result: Cell, unit: string): Cell[] => [
      a.site, param, type, when, result, unit, a.deviceName, '', lot, 'F', sampleId, 'N', '', '', param, '', '', '', '',
    ];
    const derived = (suffix: string, result: Cell, unit: string) => rows.push(row(`${n}_${suffix}`, 'E', endIso, result, unit));

    for (const s of fluxSamples.get(flux)!) rows.push(row(n, 'N', isoTime(sampleTimeMs(a.timestamp, s.t)), s.v, flux.unit));
    for (const sng of sngEntries) derived(sng.uuid, sng.average, sng.unit);
    derived('Latitude', a.latitude, 'DEG');
    derived('Longitude', a.longitude, 'DEG');
    derived('Elevation', a.elevation, 'M');
    derived('AC-height', a.acHeight, 'M');
    if (n === 'CO2') {
      for (const phase of ['AC open (precycle)', 'AC closed (startcycle)', 'AC closed (cycle)', 'AC open (endcycle)']) {
        derived(phase, 0, 'INDEX');
      }
    }
    derived('AC-Cycle ok', 0, 'INDEX');
    derived('Door Shelter', 0, 'INDEX');
    derived('AcK', ack, 'M_M2D_PPMS');
    derived('Kc', null, 'UNIT');
    for (const rec of recEntries) {
      const prefix = `${rec.uuid} `;
      derived(`${prefix}(AVG)`, rec.average, rec.unit);
      if (n === 'CO2') {
        derived(`${prefix}(STD DEV)`, rec.stdDev, rec.unit);
        derived(`${prefix}(MIN)`, rec.min, rec.unit);
        derived(`${prefix}(MAX)`, rec.max, rec.unit);
        derived(`${prefix}(NumPoints)`, rec.count, 'UNIT');
      }
    }
    derived('V-Flux', flux.fluxMol, 'MOL_M2_DAY');
    derived('V-Flux std.dev', 0, 'MOL_M2_DAY');
    derived('V-R2', flux.r2, 'UNIT');
    derived('begin', isoTime(flux.begin), 'DATE_TIME');
    derived('end', isoTime(flux.end), 'DATE_TIME');
    derived('Slope', flux.slope, 'PPM_S');
    derived('Intercept', flux.intercept, 'PPM');
    derived('V-NumPoints', flux.numPoints, 'UNIT');
    derived('V-Mode', 1, 'INDEX');
  }

  const utm = utmPosition(a.longitude, a.latitude);
  const info: SheetLayout = {
    name: labels.info,
    header: null,
    rows: [
      [labels.site, a.site],
      [labels.samplingPoint, a.samplingPoint],
      [labels.note, a.note],
      [labels.utmZone, utm.zone],
      [labels.projection, utm.epsg],
      [`${labels.east} (m)`, utm.easting],
      [`${labels.north} (m)`, utm.northing],
    ],
  };

  return {
    workbook: { stem: sampleId, sheets: [{ name: sampleId, header: [...RESULT_COLUMNS], rows }, info, ...streamSheets] },
    pivot: {
      timestamp: a.timestamp,
      site: a.site,
      samplingPoint: a.samplingPoint,
      latitude: a.latitude,
      longitude: a.longitude,
      hc: a.acHeight,
      note: a.note || '',
      fluxEntries,
      recEntries,
      sngEntries,
    },
  };
}
