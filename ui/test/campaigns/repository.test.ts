import { beforeEach, describe, expect, it } from 'vitest';
import * as db from '@/lib/db';
import { nextPlanPoint } from '@/lib/campaign';
import type { Campaign } from '@/lib/types';
import { acquisition, freshStorage } from '../db/helpers';

const campaign = (id: string): Campaign => ({
  id, name: id, operator: '', site: '', notes: '', startDate: 1, endDate: null, status: 'draft', points: [],
  params: { pattern: 'grid', rows: 1, cols: 1, pointCount: 1, spacing: 5, orientation: 0, minPerPoint: 1, centerLat: 45, centerLon: 9 },
});

beforeEach(() => freshStorage());

describe('campaign acquisitions for the campaign views', () => {
  it('lists only assigned acquisitions, newest first, without series and track but with everything else', async () => {
    await db.saveAcquisition(acquisition({ campaignId: 'a', timestamp: 1, gpsPoints: [{ t: 0, lat: 1, lon: 2, alt: 3 }] }));
    await db.saveAcquisition(acquisition({ campaignId: null, timestamp: 2 }));
    await db.saveAcquisition(acquisition({ campaignId: 'b', timestamp: 3, samplingPoint: 'B7' }));
    const listed = await db.listCampaignAcquisitions();
    expect(listed.map((a) => [a.campaignId, a.timestamp])).toEqual([['b', 3], ['a', 1]]);
    const full = (await db.listAcquisitions()).find((a) => a.timestamp === 3)!;
    const { data: _data, gpsPoints: _gps, ...summary } = full;
    expect(listed[0]).toEqual(summary);
    expect('gpsPoints' in listed[1]).toBe(false);
  });
});

describe('deleteCampaignWithAcquisitions', () => {
  it('deletes the listed acquisitions of the campaign, unassigns its others and removes it', async () => {
    await db.saveCampaign(campaign('c'));
    await db.saveCampaign(campaign('d'));
    const listed = await db.saveAcquisition(acquisition({ campaignId: 'c', samplingPoint: 'L' }));
    await db.saveAcquisition(acquisition({ campaignId: 'c', samplingPoint: 'Later' }));
    // Listed when the dialog opened, moved to another campaign since: not this campaign's to delete.
    const moved = await db.saveAcquisition(acquisition({ campaignId: 'd', samplingPoint: 'Moved' }));
    await db.deleteCampaignWithAcquisitions('c', [listed, moved]);
    const rows = (await db.listAcquisitions()).map((a) => `${a.samplingPoint}:${a.campaignId}`).sort();
    expect(rows).toEqual(['Later:null', 'Moved:d']);
    expect((await db.listCampaigns()).map((c) => c.id)).toEqual(['d']);
  });
});

describe('campaigns stored by an earlier version', () => {
  it('a centre past ±180 (a click on another copy of the world) reads back as the same place, placed, with its next point', async () => {
    const stored = campaign('far');
    await db.saveCampaign({ ...stored, status: 'active', params: { ...stored.params, centerLat: 40.8, centerLon: 217.53 } });
    const [read] = await db.listCampaigns();
    expect(read.params.centerLat).toBe(40.8);
    expect(read.params.centerLon).toBeCloseTo(-142.47, 9);
    expect(nextPlanPoint(read, [])?.point.label).toBe('A1');
  });
});
