/**
 * Writes the database image of a map bench's campaigns (the same the Chromium map bench imports as a backup),
 * built by the application's own schema and insert code: `node --import tsx bench/mapBenchImage.ts <screen|list>
 * <file>`. Screen: one campaign of 300 measurements; list: 50 campaigns of 20.
 */
import { writeFileSync } from 'node:fs';
import { insertAcquisition } from '@/lib/db/acquisitions';
import { writeCampaign } from '@/lib/db/campaigns';
import type { Campaign, NewAcquisition } from '@/lib/types';
import { CAMPAIGN_LIST_SEED, CAMPAIGN_SCREEN_SEED, seedAcquisitions, seedCampaignRecords, type MapBenchSeed } from '../../tests/browser/src/map-seed.js';
import { benchImage } from './benchImage';

const SEEDS: Record<string, MapBenchSeed> = { screen: CAMPAIGN_SCREEN_SEED, list: CAMPAIGN_LIST_SEED };

export async function mapBenchImage(seed: MapBenchSeed): Promise<Uint8Array> {
  return benchImage(async (tx) => {
    for (const c of seedCampaignRecords(seed.campaigns)) await writeCampaign(tx, c as Campaign);
    for (const a of seedAcquisitions(seed.campaigns, seed.perCampaign, seed.seriesLength)) await insertAcquisition(tx, a as NewAcquisition);
  });
}

if (process.argv[1]?.endsWith('mapBenchImage.ts')) {
  const [name, file] = process.argv.slice(2);
  const seed = name ? SEEDS[name] : undefined;
  if (!seed || !file) throw new Error('usage: mapBenchImage.ts <screen|list> <file>');
  writeFileSync(file, await mapBenchImage(seed));
}
