import { describe, expect, it } from 'vitest';
import { readBackupAcquisition } from '@/lib/export/backupRecords';
import { linReg } from '@/lib/flux';
import { textKeyed } from '@/lib/keyed/textKeyed';
import { buildAcquisitionRecord, canSaveAcquisition, proposedSamplingPoint } from '@/screens/save';
import { ramp, sensor, source, START_MS, TEXTS } from './fixtures';

const build = (over: Parameters<typeof source>[0] = {}) => buildAcquisitionRecord(source(over), TEXTS);

describe('canSaveAcquisition', () => {
  it.each([
    ['', 'P1', false],
    ['   ', 'P1', false],
    ['Solfatara', '', false],
    ['Solfatara', ' \t', false],
    [' Solfatara ', ' P1 ', true],
  ])('site %j, point %j → %s', (site, point, ok) => {
    expect(canSaveAcquisition(site, point)).toBe(ok);
  });
});

describe('buildAcquisitionRecord', () => {
  it('stamps the acquisition with its start (the entry into acquiring, else the record start), never the save time', () => {
    expect(build().timestamp).toBe(START_MS + 4000);
    expect(build({ acquireStartMs: null }).timestamp).toBe(START_MS);
  });

  it('takes the texts trimmed, the device, the chamber height and the streams in store order', () => {
    const r = build({ instrument: { name: 'TARN-0042', samplingPoint: 'P9' } as never });
    expect([r.site, r.samplingPoint, r.note, r.deviceName, r.acHeight]).toEqual(['Solfatara', 'P7', 'windy', 'TARN-0042', 0.1]);
    expect(build().deviceName).toBe('');
    expect(r.dimensions).toEqual([
      { id: '53aa', name: 'CO2', unit: 'ppm', kind: 'flux' },
      { id: '53a1', name: 'Flow', unit: 'ml/min', kind: 'sng', hidden: true },
      { id: '53b1', name: 'AC temperature', unit: '°C', kind: 'rec' },
      { id: '53b0', name: 'AC pressure', unit: 'hPa', kind: 'rec' },
    ]);
    // Every stream's samples, the window not applied.
    expect(r.data).toEqual(source().acquisitionSeries);
    expect(r.acTemperatures).toEqual([21, 22]);
    expect(r.acPressures).toEqual([1012.5, 1012.7]);
    expect(r.campaignId).toBeNull();
    expect(build({ saveModalCampaignId: 'campaign-1' }).campaignId).toBe('campaign-1');
    expect(r.etrexFix).toBeNull();
  });

  it('without recorded positions: latitude, longitude and elevation 0 and no geoStats', () => {
    const r = build();
    expect([r.latitude, r.longitude, r.elevation]).toEqual([0, 0, 0]);
    expect(r.geoStats).toBeNull();
    expect(r.gpsPoints).toEqual([]);
  });

  it('with recorded positions: their means and their statistics', () => {
    const gpsPoints = [
      { t: 0, lat: 40.8, lon: 14.1, alt: 100 },
      { t: 1, lat: 40.9, lon: 14.3, alt: 110 },
    ];
    const r = build({ gpsPoints });
    expect(r.latitude).toBeCloseTo(40.85, 10);
    expect(r.longitude).toBeCloseTo(14.2, 10);
    expect(r.elevation).toBeCloseTo(105, 10);
    expect(r.geoStats?.count).toBe(2);
    expect(r.gpsPoints).toEqual(gpsPoints);
  });

  it('fits each flux stream over its window (bounds inclusive) and only flux streams', () => {
    // Flat at 400 until t = 4, then rising by 3 per second: only the window 5–9 sees a clean line.
    const series = Array.from({ length: 10 }, (_, t) => ({ t, v: t < 5 ? 400 : 400 + 3 * (t - 4) }));
    const r = build({
      acquisitionSeries: { ...source().acquisitionSeries, '53aa': series },
      chartIntegByStream: { '53aa': { start: 5, end: 9 } },
    });
    expect(r.regressions['53aa']).toMatchObject({ numPoints: 5, r2: 1 });
    expect(r.regressions['53aa']?.slope).toBeCloseTo(3, 10);
    expect(r.regressions['53aa']?.intercept).toBeCloseTo(388, 10);
    expect([r.rangeStart['53aa'], r.rangeEnd['53aa']]).toEqual([5, 9]);
    expect(r.regressions['53a1']).toBeNull();
    expect(r.regressions['53b1']).toBeNull();
    expect(r.rangeStart['53b1']).toBeNull();
  });

  it('stream ids named like properties of every object get their own fit and window', () => {
    const ids = ['__proto__', 'constructor'];
    const r = build({
      sensors: ids.map((id) => sensor(id, 'flux')),
      acquisitionSeries: textKeyed(Object.fromEntries(ids.map((id, i) => [id, ramp(10, i + 1)]))),
      chartIntegByStream: textKeyed(Object.fromEntries(ids.map((id) => [id, { start: 2, end: 8 }]))),
    });
    for (const [i, id] of ids.entries()) {
      expect(Object.hasOwn(r.regressions, id)).toBe(true);
      expect(r.regressions[id]?.slope).toBeCloseTo(i + 1, 10);
      expect([r.rangeStart[id], r.rangeEnd[id]]).toEqual([2, 8]);
    }
    expect(Object.keys(JSON.parse(JSON.stringify(r.regressions)))).toEqual(ids);
  });

  it('a stream without a window, or with one open side, uses the samples that side leaves in', () => {
    const all = build();
    expect(all.regressions['53aa']).toMatchObject({ numPoints: 10 });
    expect(all.regressions['53aa']?.slope).toBeCloseTo(2, 10);
    expect([all.rangeStart['53aa'], all.rangeEnd['53aa']]).toEqual([null, null]);
    const open = build({ chartIntegByStream: { '53aa': { start: 6, end: null } } });
    expect(open.regressions['53aa']?.numPoints).toBe(4);
    expect([open.rangeStart['53aa'], open.rangeEnd['53aa']]).toEqual([6, null]);
  });

  it('a window holding a single sample gives no regression but keeps the window', () => {
    const r = build({ chartIntegByStream: { '53aa': { start: 3.5, end: 4.5 } } });
    expect(r.regressions['53aa']).toBeNull();
    expect([r.rangeStart['53aa'], r.rangeEnd['53aa']]).toEqual([3.5, 4.5]);
  });

  // Readings as a network instrument may send them (any double): the window's line past the doubles' range is no
  // fit, stored as a window without one is, and the record is one the export's check carries.
  it.each([
    ['a rise of 3.4e308 in a second', [{ t: 3, v: -1.7e308 }, { t: 4, v: 1.7e308 }], false],
    ['a line of 1e306 per second, 1000 s after the start', [{ t: 1000, v: 0 }, { t: 1001, v: 1e306 }], false],
    ['a rise of 2e300 in a second', [{ t: 3, v: -1e300 }, { t: 4, v: 1e300 }], true],
  ])('a window with %s: a fit only when its line is finite, and the record exports', (_, window, finite) => {
    const r = build({
      acquisitionSeries: { ...source().acquisitionSeries, '53aa': window },
      chartIntegByStream: { '53aa': { start: window[0].t, end: window[1].t } },
    });
    expect(r.regressions['53aa']).toEqual(finite ? { ...linReg(window), numPoints: 2 } : null);
    expect([r.rangeStart['53aa'], r.rangeEnd['53aa']]).toEqual([window[0].t, window[1].t]);
    const carried = readBackupAcquisition(JSON.parse(JSON.stringify(r)), 'data.json[0]');
    expect(carried.regressions).toEqual(r.regressions);
  });

  it('a flux stream with one sample or none gives no regression', () => {
    const r = build({
      sensors: [sensor('53aa', 'flux'), sensor('53ae', 'flux')],
      acquisitionSeries: { '53aa': ramp(1, 2) },
    });
    expect(r.regressions).toEqual({ '53aa': null, '53ae': null });
  });

  it('a series whose stream the store no longer lists keeps a dimension named by the catalogue, and its fit', () => {
    const r = build({
      sensors: [sensor('53aa', 'flux', { name: 'CO2' })],
      acquisitionSeries: { ...source().acquisitionSeries, '53ae': ramp(5, 3), '53a3': ramp(5, 0, 0) },
    });
    expect(r.dimensions).toEqual([
      { id: '53aa', name: 'CO2', unit: 'ppm', kind: 'flux' },
      { id: '53a1', name: 'Flow', unit: 'L/min', kind: 'rec' },
      { id: '53b1', name: 'AC Temp.', unit: '°C', kind: 'rec' },
      { id: '53b0', name: 'AC Pressure', unit: 'hPa', kind: 'rec' },
      { id: '53ae', name: 'CO₂ Vaisala', unit: 'ppm', kind: 'flux' },
    ]);
    expect(r.regressions['53ae']?.slope).toBeCloseTo(3, 10);
    // The instrument's reserved stream keeps its samples and, as everywhere, has no stream of its own.
    expect(r.data['53a3']).toHaveLength(5);
    expect([r.acTemperatures, r.acPressures]).toEqual([[21, 22], [1012.5, 1012.7]]);
  });

  it('a soil temperature typed with a decimal comma adds "ext-temp" and becomes the chamber temperature', () => {
    const r = build({ saveModalSoilTemp: ' 18,4 ' });
    expect(r.data['ext-temp']).toEqual([{ t: 0, v: 18.4 }]);
    expect(r.acTemperatures).toEqual([18.4]);
    expect(r.dimensions.at(-1)).toEqual({ id: 'ext-temp', name: 'Soil Temp. (external)', unit: '°C', kind: 'rec' });
    expect(r.dimensions.find((d) => d.id === '53b1')?.name).toBe('AC temperature (chamber ref.)');
    expect(r.acPressures).toEqual([1012.5, 1012.7]);
    expect(r.regressions['ext-temp']).toBeUndefined();
  });

  it.each(['abc', '', '   '])('a soil temperature of %j is not applied', (typed) => {
    const r = build({ saveModalSoilTemp: typed });
    expect(r.data['ext-temp']).toBeUndefined();
    expect(r.dimensions.some((d) => d.id === 'ext-temp')).toBe(false);
    expect(r.acTemperatures).toEqual([21, 22]);
  });
});

describe('proposedSamplingPoint', () => {
  it("is the instrument's own sampling point, else empty", () => {
    expect(proposedSamplingPoint({ instrument: { samplingPoint: 'P12' } as never })).toBe('P12');
    expect(proposedSamplingPoint({ instrument: null })).toBe('');
  });
});
