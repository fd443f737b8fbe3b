/**
 * Writes the database image of a season to a file, built by the application's own schema and insert code:
 * `node --import tsx bench/seasonImage.ts <typical|heavy> <file>`. Typical: 1000 acquisitions × 4 streams ×
 * 300 samples; heavy: 1000 × 8 × 1800.
 */
import { writeFileSync } from 'node:fs';
import { insertAcquisition } from '@/lib/db/acquisitions';
import type { NewAcquisition } from '@/lib/types';
import { benchImage } from './benchImage';

export const SEASONS = {
  typical: { acquisitions: 1000, streams: 4, samples: 300 },
  heavy: { acquisitions: 1000, streams: 8, samples: 1800 },
} as const;
export type SeasonName = keyof typeof SEASONS;

const STREAM_IDS = ['53a4', '53a5', '53a6', '53a7', '53a8', '53a9', '53aa', '53ab'];

/** One acquisition of the season: readings as 32-bit floats (long decimal texts), a regression per stream. */
export function acquisition(i: number, streams: number, samples: number): NewAcquisition {
  const ids = STREAM_IDS.slice(0, streams);
  const data: NewAcquisition['data'] = {};
  const regressions: NewAcquisition['regressions'] = {};
  for (const [k, id] of ids.entries()) {
    data[id] = Array.from({ length: samples }, (_, j) => ({ t: j, v: Math.fround(400 + k * 10 + j * 0.37 + Math.sin(i + j)) }));
    regressions[id] = { slope: 0.37, intercept: 400 + k * 10, r2: 0.99, numPoints: samples };
  }
  return {
    timestamp: Date.UTC(2025, 3, 1) + i * 600000,
    site: `Site ${i % 7}`,
    samplingPoint: `P${i}`,
    note: '',
    latitude: 40.8 + i * 1e-5,
    longitude: 14.1,
    elevation: 95,
    deviceName: 'TARN-01',
    acHeight: 0.1,
    dimensions: ids.map((id) => ({ id, name: id, unit: 'ppm', kind: 'flux' as const })),
    data,
    gpsPoints: [],
    regressions,
    rangeStart: Object.fromEntries(ids.map((id) => [id, 0])),
    rangeEnd: Object.fromEntries(ids.map((id) => [id, samples - 1])),
    acTemperatures: [21],
    acPressures: [1013],
    geoStats: null,
    campaignId: null,
    etrexFix: null,
  };
}

export async function seasonImage(name: SeasonName): Promise<Uint8Array> {
  const { acquisitions, streams, samples } = SEASONS[name];
  return benchImage(async (tx) => {
    for (let i = 0; i < acquisitions; i++) await insertAcquisition(tx, acquisition(i, streams, samples));
  });
}

if (process.argv[1]?.endsWith('seasonImage.ts')) {
  const [name, file] = process.argv.slice(2) as [SeasonName, string];
  if (!(name in SEASONS) || !file) throw new Error('usage: seasonImage.ts <typical|heavy> <file>');
  writeFileSync(file, await seasonImage(name));
}
