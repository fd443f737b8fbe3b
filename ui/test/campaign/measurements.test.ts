import { describe, expect, it } from 'vitest';
import { acquisitionFlux, availableFluxParams, campaignMeasurements, statsOf } from '@/lib/campaign';
import type { Regression } from '@/lib/types';
import { acquisition, dim, slope } from './fixtures';

// 1 ppm/s in a 0.068421 m chamber at 101325 Pa and 293.15 K:
// 86400 × 101325 × 0.068421 / (8.314462618e6 × 293.15) mol·m⁻²·d⁻¹, × 44.01 g/mol for CO₂.
const MOL_REF = 0.2457512234;
const G_REF = MOL_REF * 44.01;

describe('availableFluxParams', () => {
  it('lists each flux stream with a molar mass once, named as where it first appears', () => {
    const list = [
      acquisition({ dimensions: [dim('53a9', 'rec', 'Air temp', '°C'), dim('53a4', 'flux', 'CO2', 'ppm')] }),
      acquisition({ dimensions: [dim('53af', 'flux', 'CH4', 'ppm'), dim('53a4', 'flux', 'CO2 (GSS)', 'ppb')] }),
      acquisition({ dimensions: [dim('53af', 'flux', 'Methane', 'ppb'), dim('53d3', 'flux', 'H2S', 'ppm')] }),
    ];
    expect(availableFluxParams(list)).toEqual([
      { id: '53a4', name: 'CO2', unit: 'ppm' },
      { id: '53af', name: 'CH4', unit: 'ppm' },
      { id: '53d3', name: 'H2S', unit: 'ppm' },
    ]);
  });

  it.each([
    ['no acquisitions', []],
    ['a flux stream without a molar mass', [acquisition({ dimensions: [dim('53ab', 'flux', 'H2O')] })]],
    ['only recorded streams', [acquisition({ dimensions: [dim('53a9', 'rec'), dim('53b1', 'rec')] })]],
    ['a gas stream that is not a flux', [acquisition({ dimensions: [dim('53aa', 'sng'), dim('53a4', 'rec')] })]],
  ])('is empty for %s', (_name, list) => {
    expect(availableFluxParams(list)).toEqual([]);
  });
});

describe('acquisitionFlux', () => {
  const base = { regressions: { '53a4': slope(1), '53ab': slope(1) } };

  it.each([
    ['defaults without chamber readings', [], [], 'mol/m²/d', MOL_REF],
    ['the mean of the chamber readings', [1000, 1026.5], [19, 21], 'mol/m²/d', MOL_REF],
    ['grams for a CO₂ stream', [1013.25], [20], 'g/m²/d', G_REF],
  ] as const)('uses %s', (_name, acPressures, acTemperatures, unit, expected) => {
    const a = acquisition({ ...base, acPressures: [...acPressures], acTemperatures: [...acTemperatures] });
    expect(acquisitionFlux(a, '53a4', unit)).toBeCloseTo(expected, 6);
  });

  it('follows the chamber readings and the height', () => {
    // Half the pressure and twice the height cancel; a warmer chamber (40 °C) lowers the flux by 293.15 / 313.15.
    const a = acquisition({ ...base, acPressures: [506.625], acTemperatures: [40], acHeight: 0.136842 });
    expect(acquisitionFlux(a, '53a4', 'mol/m²/d')).toBeCloseTo((MOL_REF * 293.15) / 313.15, 6);
  });

  it('gives the molar flux in grams mode for a stream without a molar mass', () => {
    expect(acquisitionFlux(acquisition(base), '53ab', 'g/m²/d')).toBeCloseTo(MOL_REF, 6);
  });

  it.each([
    ['no regression for the stream', {}],
    ['a null regression', { '53a4': null }],
    ['a slope lost as null in the saved JSON', { '53a4': { slope: null, intercept: 0, r2: 0 } as unknown as Regression }],
    ['a slope that is not a number', { '53a4': { slope: NaN, intercept: 0, r2: 0 } }],
    ['a stream named like an object member', { '53a4': slope(1) }, 'constructor'],
  ])('is nothing for %s', (_name, regressions, stream = '53a4') => {
    expect(acquisitionFlux(acquisition({ regressions }), stream, 'mol/m²/d')).toBeNull();
  });

  it('leaves out a chamber reading that is not a number, as the import of a backup does', () => {
    const gaps = [NaN, null, Infinity] as unknown as number[];
    const a = acquisition({ ...base, acPressures: [1013, ...gaps], acTemperatures: [...gaps, 21] });
    const flux = acquisitionFlux(a, '53a4', 'mol/m²/d');
    expect(flux).not.toBeNull();
    expect(flux).toBe(acquisitionFlux(acquisition({ ...base, acPressures: [1013], acTemperatures: [21] }), '53a4', 'mol/m²/d'));
  });
});

describe('campaignMeasurements', () => {
  it('keeps the acquisitions with a flux and a position, in order', () => {
    const list = [
      acquisition({ id: 7, samplingPoint: 'A1', latitude: 40.81, longitude: 14.12, regressions: { '53a4': slope(2) } }),
      acquisition({ id: 8, samplingPoint: 'A2', latitude: 0, longitude: 0, regressions: { '53a4': slope(1) } }),
      acquisition({ id: 9, samplingPoint: 'A3', latitude: 40.82, longitude: 14.13, regressions: { '53af': slope(1) } }),
      acquisition({ id: 10, samplingPoint: 'B1', latitude: 0, longitude: 14.14, regressions: { '53a4': slope(-1) } }),
      acquisition({ id: 11, samplingPoint: 'B2', latitude: 40.83, longitude: 0, regressions: { '53a4': slope(0) } }),
    ];
    const measured = campaignMeasurements(list, '53a4', 'mol/m²/d');
    expect(measured.map(({ id, lat, lon, label }) => ({ id, lat, lon, label }))).toEqual([
      { id: '7', lat: 40.81, lon: 14.12, label: 'A1' },
      { id: '10', lat: 0, lon: 14.14, label: 'B1' },
      { id: '11', lat: 40.83, lon: 0, label: 'B2' },
    ]);
    [2 * MOL_REF, -MOL_REF, 0].forEach((v, i) => expect(measured[i].value).toBeCloseTo(v, 6));
    expect(measured.every((m) => m.color === undefined)).toBe(true);
  });

  it('skips an acquisition at 0, 0 although it has a flux', () => {
    const atOrigin = acquisition({ latitude: 0, longitude: 0, regressions: { '53a4': slope(1) } });
    expect(acquisitionFlux(atOrigin, '53a4', 'mol/m²/d')).toBeCloseTo(MOL_REF, 6);
    expect(campaignMeasurements([atOrigin], '53a4', 'mol/m²/d')).toEqual([]);
  });

  it('gives an empty id to an acquisition that has none', () => {
    const { id: _dropped, ...unsaved } = acquisition({ regressions: { '53a4': slope(1) } });
    expect(campaignMeasurements([unsaved], '53a4', 'g/m²/d')[0].id).toBe('');
  });
});

describe('statsOf', () => {
  it.each([
    ['one number', [7], { min: 7, max: 7, mean: 7, count: 1 }],
    ['mixed signs', [3, -1, 4, 1, 5], { min: -1, max: 5, mean: 2.4, count: 5 }],
    ['all negative', [-2, -8, -5], { min: -8, max: -2, mean: -5, count: 3 }],
  ])('of %s', (_name, values, expected) => {
    const stats = statsOf(values)!;
    expect(stats.min).toBe(expected.min);
    expect(stats.max).toBe(expected.max);
    expect(stats.mean).toBeCloseTo(expected.mean, 12);
    expect(stats.count).toBe(expected.count);
  });

  it('is nothing for no numbers', () => {
    expect(statsOf([])).toBeNull();
  });
});
