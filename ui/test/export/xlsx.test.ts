// Spreadsheets are written, then read back with exceljs: sheets, headers, formats and values as a reader sees them.
process.env.TZ = 'Europe/Rome';
import { describe, expect, test } from 'vitest';
import { i18n } from '@/i18n';
import { base64ToBytes, buildXlsxBundle, defaultXlsxName, xlsxLabels, XLSX_MIME, ZIP_MIME } from '@/lib/export';
import { cleanSheetName, sheetNamer } from '@/lib/export/sheetNames';
import { utmPosition } from '@/lib/export/utm';
import type { Acquisition } from '@/lib/types';
import { acquisition } from '../db/helpers';
import { readWorkbook, records, zipEntries } from './workbooks';

const en = xlsxLabels(i18n.getFixedT('en'));

/** 10:00:00 UTC on 1 June 2025 = 12:00:00 in Rome. */
const START = Date.UTC(2025, 5, 1, 10, 0, 0);
// A date-time cell read back: Rome's wall-clock time at START (summer time, two hours ahead), as the cell shows it.
const ROME_OFFSET_MS = 2 * 3_600_000;
const cellAt = (ms: number) => new Date(ms + ROME_OFFSET_MS);

function acq(overrides: Partial<Acquisition> = {}): Acquisition {
  return { id: 1, ...acquisition({ timestamp: START, site: 'Solfatara', samplingPoint: 'A1', deviceName: 'TARN-07', ...overrides }) } as Acquisition;
}

/** CO2 rising 2 ppm/s over 0…4.1 s (the last at 4.1 s, whose millisecond value is not exact in binary). */
const co2Samples = [0, 1, 2, 3, 4.1].map((t) => ({ t, v: 400 + 2 * t }));

const withChamber = acq({
  acHeight: 0.2,
  acPressures: [1000],
  acTemperatures: [27],
  latitude: 43.7,
  longitude: 12.5,
  elevation: 120,
  note: 'wet',
  dimensions: [
    { id: '53aa', name: 'CO2', unit: 'ppm', kind: 'flux' },
    { id: '53b1', name: 'Chamber T', unit: '°C', kind: 'rec' },
    { id: '53c0', name: 'Soil T', unit: '°C', kind: 'sng' },
  ],
  data: { '53aa': co2Samples, '53b1': [{ t: 0, v: 26 }, { t: 2, v: 28 }], '53c0': [{ t: 0, v: 15 }] },
  regressions: { '53aa': { slope: 2, intercept: 400, r2: 0.999, numPoints: 4 } },
  rangeStart: { '53aa': 1 },
  rangeEnd: { '53aa': null },
});

/** mol·m⁻²·d⁻¹ of a slope by the ideal-gas law, worked out here on its own. */
const molFlux = (slope: number, h: number, pa: number, k: number) => (86400 * pa * h * slope) / (8.314462618 * 1e6 * k);

async function single(a: Acquisition, unit: 'mol/m²/d' | 'g/m²/d' = 'mol/m²/d') {
  const bundle = await buildXlsxBundle([a], en, unit);
  expect(bundle).not.toBeNull();
  return { bundle: bundle!, sheets: await readWorkbook(base64ToBytes(bundle!.base64)) };
}

describe('one acquisition', () => {
  test('is one XLSX file: result sheet named by the sample id, the information sheet, a sheet per stream', async () => {
    const { bundle, sheets } = await single(withChamber);
    expect(bundle.extension).toBe('xlsx');
    expect(bundle.mime).toBe(XLSX_MIME);
    // The end is the last sample of the first stream: 12:00:04.1 in Rome.
    expect(sheets.map((s) => s.name)).toEqual(['Solfatara_01062025120004', 'Information', 'CO2', 'Chamber T', 'Soil T']);
    expect(sheets[0].rows[0]).toEqual([
      'SamplingpointID', 'ParamID', 'ParamType', 'SampleDateTime', 'Result', 'Unit', 'InstrumentID', 'OperatorID',
      'LabAnalysisLot', 'Status', 'SampleID', 'QAQCType', 'AnalysisMethod', 'CalRefID', 'Analyte', 'MDL', 'RL',
      'UpperCal', 'Comments',
    ]);
  });

  test('the flux stream sheet: dates with their time, values, milliseconds, and the fit on the last row', async () => {
    const { sheets } = await single(withChamber, 'g/m²/d');
    const co2 = sheets.find((s) => s.name === 'CO2')!;
    expect(co2.rows[0]).toEqual(['Date time', 'Value', 'Milliseconds', 'a', 'b', 't0', 'te', 'Flux g·m⁻²·d⁻¹']);
    expect(co2.rows).toHaveLength(1 + co2Samples.length);
    expect(co2.rows[1].slice(0, 3)).toEqual([cellAt(START), 400, 0]);
    expect(co2.rows[5].slice(0, 3)).toEqual([cellAt(START + 4100), 408.2, 4100]);
    expect(co2.formats[1][0]).toMatch(/h+:mm:ss/);
    expect(co2.rows[2].slice(3)).toEqual([null, null, null, null, null]);
    const [a, b, t0, te, flux] = co2.rows[5].slice(3);
    expect([a, b, t0, te]).toEqual([2, 400, 1, null]);
    expect(flux).toBeCloseTo(molFlux(2, 0.2, 100000, 300.15) * 44.01, 9);
  });

  test('result rows of a CO2 stream in order, with the chamber constant and the flux in mol', async () => {
    const { sheets } = await single(withChamber);
    const rows = records(sheets[0]);
    const lot = 'Solfatara_CO2_01062025120004';
    for (const r of rows) {
      expect(r).toMatchObject({ SamplingpointID: 'Solfatara', InstrumentID: 'TARN-07', OperatorID: '', LabAnalysisLot: lot, Status: 'F', SampleID: 'Solfatara_01062025120004', QAQCType: 'N', Comments: '' });
      expect(r.Analyte).toBe(r.ParamID);
    }
    expect(rows.map((r) => r.ParamID)).toEqual([
      'CO2', 'CO2', 'CO2', 'CO2', 'CO2',
      'CO2_Soil Temperature',
      'CO2_Latitude', 'CO2_Longitude', 'CO2_Elevation', 'CO2_AC-height',
      'CO2_AC open (precycle)', 'CO2_AC closed (startcycle)', 'CO2_AC closed (cycle)', 'CO2_AC open (endcycle)',
      'CO2_AC-Cycle ok', 'CO2_Door Shelter', 'CO2_AcK', 'CO2_Kc',
      'CO2_AC-Temperature (AVG)', 'CO2_AC-Temperature (STD DEV)', 'CO2_AC-Temperature (MIN)', 'CO2_AC-Temperature (MAX)', 'CO2_AC-Temperature (NumPoints)',
      'CO2_AC-Pressure (AVG)', 'CO2_AC-Pressure (STD DEV)', 'CO2_AC-Pressure (MIN)', 'CO2_AC-Pressure (MAX)', 'CO2_AC-Pressure (NumPoints)',
      'CO2_AC-RH (AVG)', 'CO2_AC-RH (STD DEV)', 'CO2_AC-RH (MIN)', 'CO2_AC-RH (MAX)', 'CO2_AC-RH (NumPoints)',
      'CO2_V-Flux', 'CO2_V-Flux std.dev', 'CO2_V-R2', 'CO2_begin', 'CO2_end', 'CO2_Slope', 'CO2_Intercept', 'CO2_V-NumPoints', 'CO2_V-Mode',
    ]);
    const by = Object.fromEntries(rows.map((r) => [r.ParamID as string, r]));
    expect(rows.slice(0, 5).map((r) => [r.ParamType, r.SampleDateTime, r.Result, r.Unit])).toEqual(
      co2Samples.map((s) => ['N', new Date(START + Math.round(s.t * 1000)).toISOString(), s.v, 'ppm']),
    );
    expect(by['CO2_Latitude']).toMatchObject({ ParamType: 'E', SampleDateTime: '2025-06-01T10:00:04.100Z', Result: 43.7, Unit: 'DEG' });
    expect(by['CO2_AcK'].Result).toBeCloseTo((86400 * 100000 * 0.2) / (8314462.618 * 300.15), 9);
    expect(by['CO2_Kc']).toMatchObject({ Result: null, Unit: 'UNIT' });
    // Chamber temperature 26 and 28 °C: population standard deviation 1.
    const chamberT = (what: string) => by[`CO2_AC-Temperature (${what})`].Result;
    expect(['MIN', 'AVG', 'MAX', 'STD DEV', 'NumPoints'].map(chamberT)).toEqual([26, 27, 28, 1, 2]);
    expect(by['CO2_V-Flux']).toMatchObject({ Unit: 'MOL_M2_DAY' });
    expect(by['CO2_V-Flux'].Result).toBeCloseTo(molFlux(2, 0.2, 100000, 300.15), 12);
    expect(by['CO2_begin']).toMatchObject({ Result: '2025-06-01T10:00:01.000Z', Unit: 'DATE_TIME' });
    expect(by['CO2_end'].Result).toBe('2025-06-01T10:00:04.100Z');
    expect(by['CO2_V-NumPoints'].Result).toBe(4);
  });

  test('a CH4 stream has no chamber phase rows and only the average of each reading', async () => {
    const a = acq({
      dimensions: [{ id: '53af', name: 'CH4', unit: 'ppm', kind: 'flux' }],
      data: { '53af': [{ t: 0, v: 2 }, { t: 1, v: 3 }] },
      regressions: {},
    });
    const ids = records((await single(a)).sheets[0]).map((r) => r.ParamID);
    expect(ids).not.toContain('CH4_AC open (precycle)');
    expect(ids.filter((id) => String(id).includes('AC-Pressure'))).toEqual(['CH4_AC-Pressure (AVG)']);
  });

  test('without chamber streams the defaults stand in, pressure, humidity, temperature in that order', async () => {
    const a = acq({ acPressures: [], acTemperatures: [] });
    const rows = records((await single(a)).sheets[0]).filter((r) => String(r.ParamID).endsWith('(AVG)'));
    expect(rows.map((r) => [r.ParamID, r.Result, r.Unit])).toEqual([
      ['CO2-HIFS_AC-Pressure (AVG)', 1013.25, 'hPa'],
      ['CO2-HIFS_AC-RH (AVG)', 50, '%'],
      ['CO2-HIFS_AC-Temperature (AVG)', 20, '°C'],
    ]);
  });

  test('without a saved regression the fit runs over all samples', async () => {
    const a = acq({ ...withChamber, regressions: {} });
    const by = Object.fromEntries(records((await single(a)).sheets[0]).map((r) => [r.ParamID, r.Result]));
    expect(by['CO2_Slope']).toBeCloseTo(2, 12);
    expect(by['CO2_Intercept']).toBeCloseTo(400, 12);
    expect(by['CO2_V-NumPoints']).toBe(co2Samples.length);
  });

  test('the information sheet gives the UTM position, without a header row', async () => {
    const info = (await single(withChamber)).sheets[1];
    const rows = info.rows.map((r) => r.slice(0, 2));
    expect(rows.slice(0, 5)).toEqual([
      ['Site', 'Solfatara'],
      ['Sampling point', 'A1'],
      ['Note', 'wet'],
      ['UTM zone', '33N'],
      ['Projection', 'EPSG:32633'],
    ]);
    expect(rows[5][0]).toBe('East (m)');
    expect(Number(rows[5][1])).toBeCloseTo(298554.547, 2);
    expect(Number(rows[6][1])).toBeCloseTo(4841590.702, 2);
  });

  test('labels follow the language passed in', async () => {
    const it = xlsxLabels(i18n.getFixedT('it'));
    const bundle = await buildXlsxBundle([withChamber], it, 'mol/m²/d');
    const sheets = await readWorkbook(base64ToBytes(bundle!.base64));
    expect(sheets[1].name).toBe(it.info);
    expect(sheets[2].rows[0][0]).toBe(it.dateTime);
    expect(it.info).not.toBe(en.info);
  });
});

describe('UTM position', () => {
  test.each([
    { lon: 12.5, lat: 43.7, zone: '33N', epsg: 'EPSG:32633', north: [4.8e6, 4.9e6] },
    // South of the equator the northing counts from the false northing of 10 000 km, as EPSG:327xx defines it.
    { lon: 12.5, lat: -10, zone: '33S', epsg: 'EPSG:32733', north: [8.8e6, 8.9e6] },
    { lon: -0.5, lat: 0, zone: '30N', epsg: 'EPSG:32630', north: [0, 1] },
    // The antimeridian closes zone 60 on both sides of the equator.
    { lon: 180, lat: 10, zone: '60N', epsg: 'EPSG:32660', north: [1.1e6, 1.2e6] },
    { lon: 180, lat: -10, zone: '60S', epsg: 'EPSG:32760', north: [8.8e6, 8.9e6] },
  ])('$lon, $lat is in $zone', ({ lon, lat, zone, epsg, north }) => {
    const p = utmPosition(lon, lat);
    expect([p.zone, p.epsg]).toEqual([zone, epsg]);
    expect(Number(p.northing)).toBeGreaterThanOrEqual(north[0]);
    expect(Number(p.northing)).toBeLessThan(north[1]);
    expect(Number(p.easting)).toBeGreaterThan(160000);
    expect(Number(p.easting)).toBeLessThan(840000);
  });
});

describe('sheet names', () => {
  test.each([
    ['CO2 [ppm]', 'CO2 _ppm_'],
    ['a/b\\c:d?e*f', 'a_b_c_d_e_f'],
    ['', 'Sheet'],
    ["'quoted'", '_quoted_'],
    ['x'.repeat(40), 'x'.repeat(30)],
  ])('%j becomes %j', (raw, clean) => expect(cleanSheetName(raw)).toBe(clean));

  test('repeats get _1, _2 within 31 characters, compared without case; "History" is never used', () => {
    const name = sheetNamer();
    const long = 'y'.repeat(30);
    expect([name('CO2'), name('co2'), name('CO2'), name(long), name(long), name('History')]).toEqual([
      'CO2', 'co2_1', 'CO2_2', long, `${'y'.repeat(29)}_1`, 'History_1',
    ]);
  });

  test('a workbook whose streams share a name, in any case, is written', async () => {
    const a = acq({
      dimensions: [
        { id: '53aa', name: 'CO2', unit: 'ppm', kind: 'flux' },
        { id: '53ae', name: 'co2', unit: 'ppm', kind: 'flux' },
      ],
      data: { '53aa': co2Samples, '53ae': co2Samples },
    });
    expect((await single(a)).sheets.map((s) => s.name).slice(2)).toEqual(['CO2', 'co2_1']);
  });
});

describe('several acquisitions', () => {
  const ch4 = acq({
    id: 3,
    timestamp: START + 3_600_000,
    site: 'Pisciarelli',
    dimensions: [
      { id: '53af', name: 'CH4', unit: 'ppm', kind: 'flux' },
      { id: '53ae', name: 'CO2 V', unit: 'ppm', kind: 'flux' },
    ],
    data: { '53af': [{ t: 0, v: 2 }, { t: 1, v: 2.5 }], '53ae': [{ t: 0, v: 500 }, { t: 1, v: 510 }] },
    regressions: { '53af': { slope: 0.5, intercept: 2, r2: 0.9 }, '53ae': { slope: 10, intercept: 500, r2: 0.95 } },
  });

  test('give a ZIP of the workbooks, repeated names numbered, and the summary', async () => {
    const twin = { ...withChamber, id: 2 };
    const bundle = (await buildXlsxBundle([withChamber, twin, ch4], en, 'mol/m²/d'))!;
    expect([bundle.extension, bundle.mime]).toEqual(['zip', ZIP_MIME]);
    const entries = zipEntries(bundle.base64);
    expect(Object.keys(entries).sort()).toEqual(
      ['Pisciarelli_01062025130001.xlsx', 'Solfatara_01062025120004.xlsx', 'Solfatara_01062025120004_1.xlsx', 'Summary.xlsx'].sort(),
    );
    const [summary] = await readWorkbook(entries['Summary.xlsx']);
    expect(summary.name).toBe('Summary');
    // 53aa and 53ae share the export id "CO2": one set of five columns, named after the first that has it.
    expect(summary.rows[0]).toEqual([
      'Date time', 'Site', 'Sampling point', 'UTM zone', 'Projection', 'East (m)', 'North (m)', 'Hc (m)',
      'CO2 - AVG (ppm)', 'CO2 - Flux (mol·m⁻²·d⁻¹)', 'CO2 - Slope (ppm/s)', 'CO2 - Intercept (ppm)', 'CO2 - R²',
      'CH4 - AVG (ppm)', 'CH4 - Flux (mol·m⁻²·d⁻¹)', 'CH4 - Slope (ppm/s)', 'CH4 - Intercept (ppm)', 'CH4 - R²',
      'AC temperature - AVG (°C)', 'AC pressure - AVG (hPa)', 'AC relative humidity - AVG (%)',
      'Soil T - AVG (°C)', 'Note',
    ]);
    const rows = records(summary);
    expect(rows.map((r) => [r['Date time'], r.Site])).toEqual([
      [cellAt(START), 'Solfatara'],
      [cellAt(START), 'Solfatara'],
      [cellAt(START + 3_600_000), 'Pisciarelli'],
    ]);
    expect(rows[0]).toMatchObject({ 'UTM zone': '33N', 'Hc (m)': 0.2, 'CO2 - Slope (ppm/s)': 2, 'CO2 - AVG (ppm)': 404.04, 'CH4 - AVG (ppm)': null, 'Soil T - AVG (°C)': 15, Note: 'wet' });
    expect(rows[2]).toMatchObject({ 'CO2 - Slope (ppm/s)': 10, 'CH4 - Slope (ppm/s)': 0.5, 'AC pressure - AVG (hPa)': 1013.25, 'Soil T - AVG (°C)': null });
  });

  test('acquisitions without samples are dropped: one left is a single XLSX, none left is no bundle', async () => {
    const empty = acq({ id: 9, data: {} });
    expect((await buildXlsxBundle([empty, withChamber], en, 'mol/m²/d'))?.extension).toBe('xlsx');
    expect(await buildXlsxBundle([empty], en, 'mol/m²/d')).toBeNull();
    expect(await buildXlsxBundle([], en, 'mol/m²/d')).toBeNull();
  });

  test('a site typed as a path stays one file name inside the archive', async () => {
    const odd = acq({ ...withChamber, id: 5, site: '../up/x' });
    const entries = zipEntries((await buildXlsxBundle([odd, withChamber], en, 'mol/m²/d'))!.base64);
    expect(Object.keys(entries)).toContain('.._up_x_01062025120004.xlsx');
    expect(Object.keys(entries).every((n) => !n.includes('/'))).toBe(true);
  });
});

describe('default name', () => {
  test.each([
    ['one acquisition: site and the local stamp of its end', [withChamber], 'Solfatara_01062025120004'],
    ['one without samples: the stamp of its start', [acq({ data: {} })], 'Solfatara_01062025120000'],
    ['several: the UTC date of today', [withChamber, withChamber], 'sluice-data-2025-12-31'],
  ])('%s', (_, list, name) => expect(defaultXlsxName(list, Date.UTC(2025, 11, 31, 23, 30))).toBe(name));
});
