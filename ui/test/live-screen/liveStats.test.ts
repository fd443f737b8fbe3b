import { describe, expect, it } from 'vitest';
import {
  displayedStream,
  fluxDecimals,
  formatStat,
  multiStreamEntries,
  streamStats,
  windowedSamples,
  type FluxConditions,
} from '@/screens/live/screen';
import { sensor } from '../support/sensor';

const mol: FluxConditions = { chamberHc: 0.1, pressurePa: 101325, temperatureK: 293.15, fluxUnit: 'mol/m²/d' };
// 1 ppm/s in a 0.1 m chamber at 101325 Pa and 293.15 K.
const molarFluxOf1PpmPerS = (86400 * 101325 * 0.1 * 1) / (8.314462618 * 1e6 * 293.15);

describe('statistics of the displayed stream', () => {
  it('a rec stream with one sample: min, max and mean that value, standard deviation missing', () => {
    const s = streamStats(sensor('a', { kind: 'rec', value: 7.25 }), [{ t: 0, v: 7.25 }], mol);
    expect([s.min, s.max, s.mean].map((v) => formatStat(v, 2))).toEqual(['7.25', '7.25', '7.25']);
    expect(formatStat(s.stdDev, 2)).toBe('—');
  });

  it('a rec stream: standard deviation with divisor n', () => {
    const s = streamStats(sensor('a', { kind: 'rec' }), [{ t: 0, v: 1 }, { t: 1, v: 3 }], mol);
    expect([s.min, s.max, s.mean, s.stdDev]).toEqual([1, 3, 2, 1]);
  });

  it('a sng stream has only its mean', () => {
    const s = streamStats(sensor('a', { kind: 'sng' }), [{ t: 0, v: 2 }, { t: 1, v: 4 }], mol);
    expect(s).toMatchObject({ mean: 3, min: null, max: null, stdDev: null, slope: null });
  });

  it('a flux stream: slope, R² and flux from the samples', () => {
    const samples = [0, 1, 2, 3].map((t) => ({ t, v: 400 + t }));
    const s = streamStats(sensor('53aa', { value: 403 }), samples, mol);
    expect(s.current).toBe(403);
    expect(s.slope).toBeCloseTo(1, 10);
    expect(s.r2).toBeCloseTo(1, 10);
    expect(s.flux).toBeCloseTo(molarFluxOf1PpmPerS, 10);
  });

  it('a flux stream with one sample has no slope, R² or flux', () => {
    const s = streamStats(sensor('53aa'), [{ t: 0, v: 400 }], mol);
    expect([s.slope, s.r2, s.flux].map((v) => formatStat(v, 4))).toEqual(['—', '—', '—']);
  });

  it.each([
    // A gas with a molar mass takes grams, shown with 1 decimal.
    ['53aa', 'g/m²/d', 44.0095],
    // Without a molar mass the flux stays molar and shows 4 decimals.
    ['zzzz', 'mol/m²/d', 1],
  ] as const)('unit g/m²/d for stream %s shows in %s', (id, unit, factor) => {
    const samples = [{ t: 0, v: 0 }, { t: 10, v: 10 }];
    const s = streamStats(sensor(id), samples, { ...mol, fluxUnit: 'g/m²/d' });
    expect(s.fluxUnit).toBe(unit);
    expect(s.flux).toBeCloseTo(molarFluxOf1PpmPerS * factor, 3);
    expect(fluxDecimals(s.fluxUnit)).toBe(unit === 'g/m²/d' ? 1 : 4);
  });

  it.each([
    [undefined, [0, 1, 2, 3]],
    [{ start: 1, end: 2 }, [1, 2]],
    [{ start: 2, end: null }, [2, 3]],
    [{ start: null, end: 1 }, [0, 1]],
  ])('window %o keeps the samples at %o', (range, ts) => {
    const samples = [0, 1, 2, 3].map((t) => ({ t, v: t }));
    expect(windowedSamples(samples, range).map((s) => s.t)).toEqual(ts);
  });

  it('missing and non-finite numbers show as a dash', () => {
    expect([formatStat(null, 2), formatStat(Number.NaN, 2), formatStat(1.005, 1)]).toEqual(['—', '—', '1.0']);
  });
});

describe('displayed stream and multi-stream entries', () => {
  const visible = [sensor('a'), sensor('b'), sensor('c', { kind: 'rec' })];

  it.each([
    ['solo', 'b', [], 'b'],
    ['solo', 'hidden', [], 'a'],
    ['solo', null, [], 'a'],
    ['multi', 'a', ['c', 'b'], 'c'],
    ['multi', 'b', [], 'a'],
  ] as const)('%s mode, solo %s, multi %o: %s', (mode, solo, multi, shown) => {
    expect(displayedStream(visible, mode, solo, multi)?.id).toBe(shown);
  });

  it('no visible stream: nothing displayed', () => {
    expect(displayedStream([], 'solo', 'a', [])).toBeNull();
  });

  it('entries only in multi mode with more than one selection, flux from the whole series', () => {
    const series = { a: [{ t: 0, v: 0 }, { t: 1, v: 1 }], b: [{ t: 0, v: 5 }], c: [{ t: 0, v: 1 }, { t: 1, v: 9 }] };
    expect(multiStreamEntries(visible, 'multi', ['a'], series, mol)).toBeNull();
    expect(multiStreamEntries(visible, 'solo', ['a', 'b'], series, mol)).toBeNull();
    const entries = multiStreamEntries(visible, 'multi', ['a', 'gone', 'b', 'c'], series, mol)!;
    expect(entries.map((e) => e.sensor.id)).toEqual(['a', 'b', 'c']);
    expect(entries[0].flux).toBeCloseTo(molarFluxOf1PpmPerS, 10);
    // One sample is no line; a rec stream has no flux.
    expect([entries[1].flux, entries[2].flux]).toEqual([null, null]);
  });
});
