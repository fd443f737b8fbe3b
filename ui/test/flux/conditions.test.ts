import { describe, expect, it } from 'vitest';
import {
  cycleDurationFromConfig,
  formatTime,
  isLicorCold,
  meanPressurePa,
  meanTemperatureK,
  orderFluxSensors,
  resolvePressurePa,
  resolveTemperatureK,
} from '@/lib/flux';

describe('resolvePressurePa', () => {
  it.each([
    [1013.2, 'hPa', 101320],
    [1013.2, undefined, 101320],
    [1013.2, 'Pa', 101320],
    [2500, 'Pa', 2500],
    [2000, undefined, 2000],
    [2000, 'hPa', 200000],
    [101.3, 'kPa', 101300],
    [101.3, 'KPA', 101300],
    [null, 'Pa', 101325],
    [undefined, undefined, 101325],
    [NaN, 'hPa', 101325],
    [Infinity, 'hPa', 101325],
    [-Infinity, undefined, 101325],
    [0, undefined, 0],
  ] as const)('%s %s → %s Pa', (value, unit, expected) => {
    expect(resolvePressurePa(value, unit)).toBeCloseTo(expected, 6);
  });
});

describe('resolveTemperatureK', () => {
  it.each([
    [21.5, 294.65],
    [294.65, 294.65],
    [0, 273.15],
    [-5, 268.15],
    [null, 293.15],
    [NaN, 293.15],
    [Infinity, 293.15],
    [-Infinity, 293.15],
    [199.9, 473.05],
    [200, 200],
  ] as const)('%s → %s K', (value, expected) => {
    expect(resolveTemperatureK(value)).toBeCloseTo(expected, 9);
  });
});

describe('stored chamber readings', () => {
  it('averages hPa and °C into Pa and K, with defaults for no readings', () => {
    expect(meanPressurePa([1000, 1010])).toBeCloseTo(100500, 9);
    expect(meanTemperatureK([20, 25])).toBeCloseTo(295.65, 9);
    expect(meanPressurePa([])).toBe(101325);
    expect(meanTemperatureK([])).toBe(293.15);
  });
});

describe('sensors', () => {
  it('orders flux sensors by priority, unlisted ones after in their order, others dropped', () => {
    const sensors = [
      { id: '53d3', kind: 'flux' },
      { id: '53af', kind: 'flux' },
      { id: '53b0', kind: 'rec' },
      { id: '53aa', kind: 'flux' },
      { id: '53db', kind: 'flux' },
      { id: '53a4', kind: 'flux' },
      { id: '53a1', kind: 'sng' },
    ];
    expect(orderFluxSensors(sensors).map((s) => s.id)).toEqual(['53aa', '53a4', '53af', '53d3', '53db']);
  });

  it.each([
    ['cold cell', [{ id: '53aa' }, { id: '53ac', value: 35 }], true],
    ['warm cell', [{ id: '53aa' }, { id: '53ac', value: 50 }], false],
    ['no cell reading', [{ id: '53aa' }, { id: '53ac', value: null }], false],
    ['NaN cell reading', [{ id: '53aa' }, { id: '53ac', value: NaN }], false],
    ['infinitely cold cell reading', [{ id: '53aa' }, { id: '53ac', value: -Infinity }], false],
    ['no cell stream', [{ id: '53aa' }], false],
    ['no analyser', [{ id: '53ac', value: 10 }], false],
  ])('isLicorCold: %s', (_name, sensors, expected) => {
    expect(isLicorCold(sensors)).toBe(expected);
  });
});

describe('cycle and time', () => {
  it('adds the cycle phases, cleaning twice', () => {
    expect(cycleDurationFromConfig(15, 10, 60)).toBe(95);
    expect(cycleDurationFromConfig(0, 0, 0)).toBeNull();
    expect(cycleDurationFromConfig(-10, 0, 5)).toBeNull();
  });

  it.each([
    [125, '2:05'],
    [0, '0:00'],
    [59.9, '0:59'],
    [600, '10:00'],
    [3725, '62:05'],
  ])('formatTime(%s) is %s', (s, text) => {
    expect(formatTime(s)).toBe(text);
  });
});
