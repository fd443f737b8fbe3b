import { describe, expect, it } from 'vitest';
import {
  computeFlux,
  fluxDisplayUnit,
  fluxUnitLabel,
  getMolarMass,
  sensorColor,
  MOLAR_MASS,
  SENSOR_COLOR,
} from '@/lib/flux';

function expectRelative(actual: number, expected: number, tol = 1e-12) {
  expect(Math.abs(actual - expected) / Math.abs(expected)).toBeLessThanOrEqual(tol);
}

describe('computeFlux', () => {
  it('gives the reference molar and mass fluxes', () => {
    expectRelative(computeFlux(1, 0.068421, 101325, 293.15, null), 0.2457512234459);
    expectRelative(computeFlux(1, 0.068421, 101325, 293.15, 44.01, 'g/m²/d'), 10.81551134385);
  });

  it('returns the molar flux in grams mode when the stream has no molar mass', () => {
    const molar = computeFlux(2, 0.1, 100000, 290, null, 'mol/m²/d');
    expect(computeFlux(2, 0.1, 100000, 290, getMolarMass('53a8'), 'g/m²/d')).toBe(molar);
    expect(fluxDisplayUnit('53a8', 'g/m²/d')).toBe('mol/m²/d');
  });

  it.each([
    ['53aa', 'g/m²/d', 'g/m²/d'],
    ['53af', 'g/m²/d', 'g/m²/d'],
    ['53aa', 'mol/m²/d', 'mol/m²/d'],
    ['53a8', 'g/m²/d', 'mol/m²/d'],
  ])('fluxDisplayUnit(%s, %s) is %s', (id, unit, expected) => {
    expect(fluxDisplayUnit(id, unit)).toBe(expected);
  });

  it('labels the units', () => {
    expect(fluxUnitLabel('g/m²/d')).toBe('g·m⁻²·d⁻¹');
    expect(fluxUnitLabel('mol/m²/d')).toBe('mol·m⁻²·d⁻¹');
    expect(fluxUnitLabel('anything')).toBe('mol·m⁻²·d⁻¹');
  });
});

describe('stream tables', () => {
  it('knows the molar masses and nothing else', () => {
    expect(Object.keys(MOLAR_MASS)).toHaveLength(10);
    expect(getMolarMass('53f0')).toBe(44.01);
    expect(getMolarMass('53af')).toBe(16.04);
    expect(getMolarMass('53e3')).toBe(34.08);
    expect(getMolarMass('53eb')).toBe(64.07);
    expect(getMolarMass('53a8')).toBeNull();
    expect(getMolarMass('toString')).toBeNull();
  });

  it('colours known streams and falls back for the others', () => {
    expect(Object.keys(SENSOR_COLOR)).toHaveLength(17);
    expect(sensorColor('53a4', '#000')).toBe(sensorColor('53f0', '#fff'));
    expect(sensorColor('53ad', '#000')).toBe('#7060c8');
    expect(sensorColor('ffff', '#123456')).toBe('#123456');
    expect(sensorColor('constructor', '#123456')).toBe('#123456');
  });
});
