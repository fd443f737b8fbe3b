import { beforeEach, describe, expect, it } from 'vitest';
import { useStore } from '@/lib/store';
import type { Acquisition, Dimension, Sample } from '@/lib/types';
import { buildReviewRows, parseIntervalText, recalcAll, recalcStream, recalcWindowLength } from '@/screens/review';

const ramp = (n: number, slope = 1): Sample[] => Array.from({ length: n }, (_, i) => ({ t: i, v: 400 + slope * i }));
const dim = (id: string, kind: Dimension['kind'] = 'flux', patch: Partial<Dimension> = {}): Dimension => ({ id, name: `S${id}`, unit: 'ppm', kind, ...patch });

function record(patch: Partial<Acquisition> = {}): Acquisition {
  return {
    id: 7,
    timestamp: 0,
    site: 'Solfatara',
    samplingPoint: 'A1',
    note: '',
    latitude: 0,
    longitude: 0,
    elevation: 0,
    deviceName: '',
    acHeight: 0.068421,
    dimensions: [dim('53aa'), dim('53ae'), dim('53af'), dim('53b1', 'rec')],
    data: { '53aa': ramp(30), '53ae': ramp(20, 2), '53af': [{ t: 0, v: 2 }], '53b1': ramp(30, 0) },
    gpsPoints: [],
    regressions: {},
    rangeStart: {},
    rangeEnd: {},
    acTemperatures: [],
    acPressures: [],
    geoStats: null,
    campaignId: null,
    etrexFix: null,
    ...patch,
  };
}

beforeEach(() => useStore.setState(useStore.getInitialState(), true));

describe('window length and interval', () => {
  it.each([
    [45, 80, 36],
    [2, 10, 2],
    [100, 10, 10],
    [3, 50, 2],
  ])('%s samples at %s per cent give a window of %s', (n, pct, len) => {
    expect(recalcWindowLength(n, pct)).toBe(len);
  });

  it.each([
    ['5', 10],
    ['250', 100],
    ['abc', 80],
    ['', 80],
    [' 42 ', 42],
    ['55.7', 55],
    ['100', 100],
  ])('the interval typed as %j becomes %s (previous 80)', (text, pct) => {
    expect(parseIntervalText(text, 80)).toBe(pct);
  });
});

describe('recalculation', () => {
  it('fits the best window and gives its range as the chart window', () => {
    // Flat until 19 s, then 1 ppm/s: the windows of 20 on the ramp tie, and the earliest (19 … 38 s) wins.
    const data = Array.from({ length: 40 }, (_, i) => ({ t: i, v: i < 20 ? 400 : 400 + (i - 19) }));
    const r = recalcStream(record({ data: { '53aa': data } }), '53aa', 'maxSlope', 50, 'mol/m²/d');
    expect(r).toMatchObject({ streamId: '53aa', rangeStart: 19, rangeEnd: 38, regression: { numPoints: 20, r2: 1 } });
    expect(r?.regression?.slope).toBeCloseTo(1, 9);
  });

  it('Apply to all with one single-sample stream replaces two regressions', () => {
    const a = record({ regressions: { '53aa': null, '53ae': null, '53af': { slope: 9, intercept: 9, r2: 0.5 } } });
    const results = recalcAll(a, 'maxSlopeR2', 80, 'mol/m²/d');
    expect(results.map((r) => r.streamId)).toEqual(['53aa', '53ae']);

    const s = useStore.getState();
    s.setReviewAcquisition(a);
    s.applyAllReviewRecalc(results);
    const after = useStore.getState().reviewAcquisition!;
    expect(after.regressions['53aa']?.numPoints).toBe(24);
    expect(after.regressions['53ae']?.slope).toBeCloseTo(2, 9);
    expect(after.regressions['53af']).toEqual({ slope: 9, intercept: 9, r2: 0.5 });
    expect(useStore.getState().reviewChartIntegByStream['53aa']).toEqual({ start: 0, end: 23 });
    expect(useStore.getState().reviewHasChanges).toBe(true);
  });

  it('leaves hidden and non-flux streams out', () => {
    const a = record({ dimensions: [dim('53aa', 'flux', { hidden: true }), dim('53b1', 'rec')] });
    expect(recalcAll(a, 'maxR2', 80, 'mol/m²/d')).toEqual([]);
  });
});

describe('statistics table rows', () => {
  it('uses the saved regression of a flux stream, else a fit over the saved range', () => {
    const data = Array.from({ length: 40 }, (_, i) => ({ t: i, v: i < 20 ? 400 : 400 + 2 * (i - 20) }));
    const base = {
      sensors: [dim('53aa'), dim('53ae')],
      series: { '53aa': data, '53ae': data },
      regressions: { '53aa': { slope: 0.5, intercept: 400, r2: 0.95 } },
      rangeStart: { '53ae': 20 },
      rangeEnd: { '53ae': null },
      acHeight: 0.068421,
      acPressures: [1013.25],
      acTemperatures: [20],
    };
    const [saved, fitted] = buildReviewRows(base, 'mol/m²/d');
    expect([saved.slope, saved.r2]).toEqual([0.5, 0.95]);
    expect(fitted.slope).toBeCloseTo(2, 9);
    expect(fitted.r2).toBeCloseTo(1, 9);
    // 2 ppm/s at 1013.25 hPa and 20 °C.
    expect(fitted.flux).toBeCloseTo(2 * 0.2458, 3);
  });

  // A stored record keeps a reading that was not a number as null: neither a statistic nor a fit counts it.
  it('counts no lost reading in a stream\'s statistics or in the samples a fit needs', () => {
    const lost = null as unknown as number;
    const data = Array.from({ length: 10 }, (_, i) => ({ t: i, v: 400 + 2 * i }));
    const [co2, chamber] = buildReviewRows(
      {
        sensors: [dim('53aa'), dim('53b1', 'rec')],
        // The saved range 5–6 holds one reading and one lost: too few for a fit, so all the readings are fitted.
        series: { '53aa': data.map((s) => (s.t === 6 ? { t: 6, v: lost } : s)), '53b1': [20, lost, 22].map((v, t) => ({ t, v })) },
        regressions: {},
        rangeStart: { '53aa': 5 },
        rangeEnd: { '53aa': 6 },
        acHeight: 0.068421,
        acPressures: [],
        acTemperatures: [],
      },
      'mol/m²/d',
    );
    expect(co2.slope).toBeCloseTo(2, 9);
    expect(co2.r2).toBeCloseTo(1, 9);
    expect(chamber.stats).toEqual({ min: 20, max: 22, mean: 21, stdDev: 1 });
  });

  it('follows the applied soil temperature through acTemperatures', () => {
    const input = {
      sensors: [dim('53aa')],
      series: { '53aa': ramp(10) },
      regressions: {},
      rangeStart: {},
      rangeEnd: {},
      acHeight: 0.1,
      acPressures: [],
      acTemperatures: [20],
    };
    const warm = buildReviewRows(input, 'mol/m²/d')[0].flux!;
    const cold = buildReviewRows({ ...input, acTemperatures: [0] }, 'mol/m²/d')[0].flux!;
    expect(cold / warm).toBeCloseTo(293.15 / 273.15, 9);
  });

  it('gives a stream without samples no values and a rec stream its statistics', () => {
    const rows = buildReviewRows(
      { sensors: [dim('53b1', 'rec'), dim('53aa')], series: { '53b1': [{ t: 0, v: 21 }] }, regressions: {}, rangeStart: {}, rangeEnd: {}, acHeight: 0.1, acPressures: [], acTemperatures: [] },
      'mol/m²/d',
    );
    expect(rows.map((r) => [r.sensor.id, r.current, r.flux])).toEqual([
      ['53aa', null, null],
      ['53b1', 21, null],
    ]);
    expect(rows[1].stats).toEqual({ min: 21, max: 21, mean: 21, stdDev: 0 });
  });
});
