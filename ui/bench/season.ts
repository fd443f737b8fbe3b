import type { NewAcquisition } from '@/lib/types';

/** A season's database: 1000 acquisitions of 6 streams × 600 samples each. */
export const ACQUISITIONS = 1000;
const STREAMS = ['53a0', '53a1', '53a2', '53a3', '53a4', '53a5'];
const SAMPLES = 600;

export function seasonAcquisition(i: number): NewAcquisition {
  const data: NewAcquisition['data'] = {};
  for (const [k, id] of STREAMS.entries()) {
    // Readings arrive as 32-bit floats, so their decimal text is long.
    data[id] = Array.from({ length: SAMPLES }, (_, j) => ({
      t: Math.round(j * 5) / 10,
      v: Math.fround(400 + k * 10 + j * 0.37 + Math.sin(i + j)),
    }));
  }
  return {
    timestamp: Date.UTC(2025, 3, 1) + i * 600000,
    site: `Site ${i % 7}`,
    samplingPoint: `P${i}`,
    note: '',
    latitude: 40.8,
    longitude: 14.1,
    elevation: 95,
    deviceName: 'TARN-01',
    acHeight: 0.1,
    dimensions: STREAMS.map((id) => ({ id, name: id, unit: 'ppm', kind: 'flux' as const })),
    data,
    gpsPoints: [],
    regressions: {},
    rangeStart: {},
    rangeEnd: {},
    acTemperatures: [21],
    acPressures: [1013],
    geoStats: null,
    campaignId: null,
    etrexFix: null,
  };
}

export const median = (xs: number[]) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
