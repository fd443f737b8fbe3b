import { describe, expect, it } from 'vitest';
import { applyManualSoilTemp, meanSeriesC, parseSoilTemp, resolveChamberTempId } from '@/lib/soilTemp';
import type { Dimension } from '@/lib/types';

describe('parseSoilTemp', () => {
  it.each([
    ['18,4', 18.4],
    [' 21.5 ', 21.5],
    ['-3', -3],
    ['+7', 7],
    ['0', 0],
    ['100', 100],
    ['-50', -50],
    ['', null],
    ['   ', null],
    ['abc', null],
    ['0x1A', null],
    ['1e6', null],
    ['-300', null],
    ['-273.15', null],
    ['100.1', null],
    ['1.2.3', null],
    ['1,2,3', null],
    ['Infinity', null],
  ] as const)('%j → %s', (text, expected) => {
    expect(parseSoilTemp(text)).toBe(expected);
  });
});

const texts = { refSuffix: '(chamber ref.)', streamName: 'Soil Temp. (external)' };
const dims: Dimension[] = [
  { id: '53aa', name: 'CO2', unit: 'ppm', kind: 'flux' },
  { id: '53a9', name: 'Temp', unit: '°C', kind: 'rec' },
  { id: '53b1', name: 'Chamber T', unit: '°C', kind: 'rec' },
];

describe('applyManualSoilTemp', () => {
  it('renames the chamber stream once and replaces the value on a second application', () => {
    const once = applyManualSoilTemp(dims, { '53aa': [{ t: 0, v: 400 }] }, 18, texts);
    const twice = applyManualSoilTemp(once.dimensions, once.data, 12.5, texts);
    expect(twice.dimensions.map((d) => d.name)).toEqual([
      'CO2',
      'Temp',
      'Chamber T (chamber ref.)',
      'Soil Temp. (external)',
    ]);
    expect(twice.dimensions.at(-1)).toEqual({ id: 'ext-temp', name: 'Soil Temp. (external)', unit: '°C', kind: 'rec' });
    expect(twice.data['ext-temp']).toEqual([{ t: 0, v: 12.5 }]);
    expect(twice.data['53aa']).toEqual([{ t: 0, v: 400 }]);
    expect(twice.acTemperatures).toEqual([12.5]);
    expect(dims[2].name).toBe('Chamber T');
  });

  it('adds the stream without renaming anything when there is no chamber temperature', () => {
    const only = [dims[0]];
    const out = applyManualSoilTemp(only, {}, 20, texts);
    expect(out.dimensions.map((d) => d.name)).toEqual(['CO2', 'Soil Temp. (external)']);
  });

  it('finds the chamber stream in priority order and averages series', () => {
    expect(resolveChamberTempId(['53ac', '53a9'])).toBe('53a9');
    expect(resolveChamberTempId(['53aa'])).toBeNull();
    expect(meanSeriesC([{ t: 0, v: 10 }, { t: 1, v: 20 }])).toBe(15);
    expect(meanSeriesC([])).toBeNull();
    expect(meanSeriesC(undefined)).toBeNull();
  });
});
