import { afterEach, describe, expect, test, vi } from 'vitest';
import {
  addHc,
  assignAcquisitionsToCampaign,
  bulkDeleteAcquisitions,
  bulkSaveAcquisitions,
  clearCampaignAssignments,
  deleteCampaignWithAssignments,
  getAcquisition,
  getAcquisitions,
  getDb,
  listAcquisitions,
  listAcquisitionSummaries,
  listCampaigns,
  listHcs,
  listSites,
  patchCampaign,
  reconcileAcquisitionById,
  reconcileAcquisitionsWithTrack,
  removeCampaign,
  saveAcquisition,
  saveCampaign,
  updateAcquisition,
  updateCampaignStatus,
} from '@/lib/db';
import type { Acquisition, Campaign, TrackPoint } from '@/lib/types';
import { acquisition, correlateForTest, countPuts, freshStorage } from './helpers';

afterEach(() => {
  vi.restoreAllMocks();
});

const T0 = Date.UTC(2025, 6, 10, 8, 0, 0);

function campaign(overrides: Partial<Campaign> = {}): Campaign {
  return {
    id: 'campaign-1',
    name: 'Spring grid',
    operator: 'M. Rossi',
    site: 'Solfatara',
    notes: 'north rim',
    startDate: T0,
    endDate: null,
    status: 'draft',
    params: {
      pattern: 'grid',
      rows: 3,
      cols: 4,
      pointCount: 12,
      spacing: 25,
      orientation: 0,
      minPerPoint: 5,
      centerLat: 40.827,
      centerLon: 14.139,
    },
    points: [{ lat: 40.827, lon: 14.139, label: 'A1' }],
    ...overrides,
  };
}

/** Spies on the open handle's statement entry points, to show that an operation ran none. */
async function statementSpies() {
  const db = await getDb();
  const spies = [
    vi.spyOn(db, 'runAsync'),
    vi.spyOn(db, 'getAllAsync'),
    vi.spyOn(db, 'getFirstAsync'),
    vi.spyOn(db, 'withTransactionAsync'),
  ];
  return { get calls() { return spies.reduce((n, s) => n + s.mock.calls.length, 0); } };
}

describe('acquisitions', () => {
  test('every field makes the round trip', async () => {
    freshStorage();
    const full: Omit<Acquisition, 'id'> = acquisition({
      note: 'après la pluie — "wet"',
      dimensions: [
        { id: '53a4', name: 'CO2', unit: 'ppm', kind: 'flux' },
        { id: '53a7', name: 'T air', unit: '°C', kind: 'rec', hidden: true },
        { id: 'ext-temp', name: 'Soil T', unit: '°C', kind: 'sng' },
      ],
      data: { '53a4': [{ t: 0, v: 400.25 }, { t: 0.1, v: 401 }], '53a7': [{ t: 0, v: 18.5 }], 'ext-temp': [] },
      gpsPoints: [{ t: 1.5, lat: 40.8271, lon: 14.1392, alt: 0 }],
      regressions: { '53a4': { slope: 1.2345, intercept: 400, r2: 0.987, numPoints: 2 }, '53a7': null },
      rangeStart: { '53a4': 0, '53a7': null },
      rangeEnd: { '53a4': 0.1, '53a7': null },
      acTemperatures: [20.5, 20.75],
      acPressures: [1012.5, 1012.4],
      geoStats: {
        count: 1,
        lat: { mean: 40.8271, min: 40.8271, max: 40.8271, stdDev: 0 },
        lon: { mean: 14.1392, min: 14.1392, max: 14.1392, stdDev: 0 },
        alt: { mean: 0, min: 0, max: 0, stdDev: 0 },
      },
      campaignId: 'campaign-1',
      etrexFix: { lat: 40.82711, lon: 14.13921, ele: 96.5, source: 'interp', gapMs: 4000 },
    });
    const id = await saveAcquisition({ ...full, id: 999 });
    expect(id).toBe(1);
    expect(await getAcquisition(id)).toEqual({ ...full, id });
    expect(await getAcquisition(2)).toBeNull();
  });

  test('absent or null geoStats, campaignId and etrexFix are written as NULL', async () => {
    freshStorage();
    const a = acquisition();
    const { geoStats: _g, campaignId: _c, etrexFix: _e, ...withoutOptional } = a;
    const ids = [await saveAcquisition(a), await saveAcquisition(withoutOptional as typeof a)];
    const db = await getDb();
    for (const id of ids) {
      expect(
        await db.getFirstAsync(
          'SELECT geo_stats IS NULL AS g, campaign_id IS NULL AS c, etrex_fix IS NULL AS e FROM acquisitions WHERE id = ?',
          id,
        ),
      ).toEqual({ g: 1, c: 1, e: 1 });
      expect(await getAcquisition(id)).toMatchObject({ geoStats: null, campaignId: null, etrexFix: null });
    }
  });

  test('rows of earlier versions with kinds "gas" and "env" read as "flux" and "rec"', async () => {
    freshStorage();
    const db = await getDb();
    const dims = JSON.stringify([
      { id: '53a4', name: 'CO2', unit: 'ppm', kind: 'gas' },
      { id: '53a7', name: 'T', unit: '°C', kind: 'env' },
      { id: '53b0', name: 'V', unit: 'V', kind: 'sng' },
    ]);
    const { lastInsertRowId } = await db.runAsync(
      "INSERT INTO acquisitions (timestamp, site, sampling_point, dimensions) VALUES (1, 'S', 'P', ?)",
      dims,
    );
    const [read] = await listAcquisitions();
    expect(read.id).toBe(lastInsertRowId);
    expect(read.dimensions.map((d) => d.kind)).toEqual(['flux', 'rec', 'sng']);
  });

  test('the list is newest first, equal timestamps by site, and combines filters', async () => {
    freshStorage();
    await bulkSaveAcquisitions([
      acquisition({ timestamp: T0, site: 'Vulcano', campaignId: 'c1' }),
      acquisition({ timestamp: T0, site: 'Agnano', campaignId: 'c2' }),
      acquisition({ timestamp: T0 + 1000, site: 'Pisciarelli', campaignId: 'c1' }),
      acquisition({ timestamp: T0, site: 'Monte', campaignId: null }),
    ]);
    const order = (list: Acquisition[]) => list.map((a) => `${a.site}@${a.timestamp - T0}`);
    expect(order(await listAcquisitions())).toEqual(['Pisciarelli@1000', 'Agnano@0', 'Monte@0', 'Vulcano@0']);
    expect(order(await listAcquisitions({ site: null, date: null, campaignId: null }))).toHaveLength(4);
    expect(order(await listAcquisitions({ campaignId: 'c1' }))).toEqual(['Pisciarelli@1000', 'Vulcano@0']);
    expect(order(await listAcquisitions({ campaignId: 'c1', site: 'Vulcano' }))).toEqual(['Vulcano@0']);
    expect(order(await listAcquisitions({ site: "Vulcano' OR '1'='1" }))).toEqual([]);
    expect(await listSites()).toEqual(['Agnano', 'Monte', 'Pisciarelli', 'Vulcano']);
  });

  test.each([
    ['no filter', undefined],
    ['a campaign', { campaignId: 'c1' }],
    ['a site and a campaign', { site: 'Vulcano', campaignId: 'c1' }],
    ['a local day', { date: new Date(2025, 6, 10).getTime() }],
  ])('the light listing with %s gives the same rows, in order, without samples or positions', async (_, filter) => {
    freshStorage();
    await bulkSaveAcquisitions([
      acquisition({ timestamp: T0, site: 'Vulcano', campaignId: 'c1', gpsPoints: [{ t: 0, lat: 1, lon: 2, alt: 3 }] }),
      acquisition({ timestamp: T0, site: 'Agnano', campaignId: 'c2', note: 'a', geoStats: { count: 1, lat: { mean: 1, min: 1, max: 1, stdDev: 0 }, lon: { mean: 2, min: 2, max: 2, stdDev: 0 }, alt: { mean: 3, min: 3, max: 3, stdDev: 0 } } }),
      acquisition({ timestamp: T0 + 1000, site: 'Pisciarelli', campaignId: 'c1', dimensions: [{ id: '53a4', name: 'CO2', unit: 'ppm', kind: 'gas' as never }] }),
      acquisition({ timestamp: T0 - 86_400_000, site: 'Monte', campaignId: null, etrexFix: { lat: 1, lon: 2, ele: null, source: 'nearest', gapMs: 4 } }),
    ]);
    const sql = vi.spyOn(await getDb(), 'getAllAsync');
    const light = await listAcquisitionSummaries(filter);
    expect(sql.mock.calls.map(([text]) => text).join(' ')).not.toMatch(/\*|\bdata\b|gps_points/);
    const full = await listAcquisitions(filter);
    expect(full.length).toBeGreaterThan(0);
    expect(light).toEqual(full.map(({ data: _d, gpsPoints: _g, ...rest }) => rest));
    expect(await getAcquisitions(light.map((a) => a.id).reverse())).toEqual([...full].reverse());
  });

  test('update rewrites the row; assignment, clearing and deleting touch only the rows named', async () => {
    freshStorage();
    await bulkSaveAcquisitions([acquisition({ site: 'A' }), acquisition({ site: 'B' }), acquisition({ site: 'C' })]);
    const changed = acquisition({ site: 'A2', note: 'moved', elevation: 12, geoStats: null, campaignId: 'x' });
    await updateAcquisition(1, changed);
    expect(await getAcquisition(1)).toEqual({ ...changed, id: 1 });

    await assignAcquisitionsToCampaign([2, 3], 'c9');
    expect((await listAcquisitions({ campaignId: 'c9' })).map((a) => a.id).sort()).toEqual([2, 3]);
    await clearCampaignAssignments('c9');
    expect(await listAcquisitions({ campaignId: 'c9' })).toEqual([]);
    expect((await getAcquisition(1))?.campaignId).toBe('x');

    await bulkDeleteAcquisitions([1, 3]);
    expect((await listAcquisitions()).map((a) => a.id)).toEqual([2]);
  });

  test('bulk operations on empty lists run no statement', async () => {
    freshStorage();
    const spies = await statementSpies();
    const puts = countPuts();
    await bulkSaveAcquisitions([]);
    await assignAcquisitionsToCampaign([], 'c1');
    await bulkDeleteAcquisitions([]);
    expect(await reconcileAcquisitionsWithTrack([], undefined, undefined, correlateForTest)).toEqual({
      matched: 0,
      skipped: 0,
    });
    expect(await reconcileAcquisitionById(1, [], undefined, correlateForTest)).toBe(false);
    expect(spies.calls).toBe(0);
    expect(puts.count).toBe(0);
  });

  test('a bulk save that fails part-way stores nothing', async () => {
    freshStorage();
    const bad = acquisition({ site: null as unknown as string });
    await expect(bulkSaveAcquisitions([acquisition(), bad])).rejects.toThrow(/NOT NULL/);
    expect(await listAcquisitions()).toEqual([]);
  });
});

describe('geotagging from a track', () => {
  const track: TrackPoint[] = [
    { tMs: T0, lat: 40, lon: 14, ele: 100 },
    { tMs: T0 + 50000, lat: 41, lon: 15, ele: null },
    { tMs: T0 + 200000, lat: 42, lon: 16, ele: 300 },
  ];

  test('five acquisitions: three matched, two skipped and left byte for byte, one image write', async () => {
    freshStorage();
    await bulkSaveAcquisitions([
      acquisition({ timestamp: T0 + 10000, elevation: 7 }), // interpolated; only the first point has an elevation
      acquisition({ timestamp: T0 + 190000, elevation: 8 }), // nearest: 10 s before the last point
      acquisition({ timestamp: T0 - 20000, elevation: 9 }), // nearest: before the first point, within 30 s
      acquisition({ timestamp: T0 + 110000, elevation: 10, note: 'far' }), // 60 s from every point
      acquisition({ timestamp: T0 + 400000, elevation: 11, note: 'far' }), // after the end
    ]);
    const db = await getDb();
    const before = await db.getAllAsync('SELECT * FROM acquisitions ORDER BY id');
    const puts = countPuts();

    expect(await reconcileAcquisitionsWithTrack(track, undefined, undefined, correlateForTest)).toEqual({
      matched: 3,
      skipped: 2,
    });
    expect(puts.count).toBe(1);
    const after = await db.getAllAsync('SELECT * FROM acquisitions ORDER BY id');
    expect(after.slice(3)).toEqual(before.slice(3));

    const [interp, nearEnd, beforeStart] = await Promise.all([1, 2, 3].map((id) => getAcquisition(id)));
    expect(interp).toMatchObject({ latitude: 40.2, longitude: 14.2, elevation: 100 });
    expect(interp?.etrexFix).toEqual({ lat: 40.2, lon: 14.2, ele: 100, source: 'interp', gapMs: 10000 });
    expect(nearEnd).toMatchObject({ latitude: 42, longitude: 16, elevation: 300 });
    expect(beforeStart).toMatchObject({ latitude: 40, longitude: 14, elevation: 100 });
  });

  test('the filter limits the rows; a fix without elevation keeps the stored one', async () => {
    freshStorage();
    await bulkSaveAcquisitions([
      acquisition({ timestamp: T0 + 50000, elevation: 55, site: 'S1' }),
      acquisition({ timestamp: T0 + 50000, elevation: 66, site: 'S2' }),
    ]);
    const onlyLastPoint = [track[1]];
    expect(await reconcileAcquisitionsWithTrack(onlyLastPoint, { site: 'S1' }, 5000, correlateForTest)).toEqual({
      matched: 1,
      skipped: 0,
    });
    expect(await getAcquisition(1)).toMatchObject({ latitude: 41, longitude: 15, elevation: 55 });
    expect(await getAcquisition(2)).toMatchObject({ latitude: 40.8, etrexFix: null });
  });

  test('by id: true when a position is written, false without a fix or a row', async () => {
    freshStorage();
    await saveAcquisition(acquisition({ timestamp: T0 + 1000, elevation: 3 }));
    await saveAcquisition(acquisition({ timestamp: T0 + 120000 }));
    expect(await reconcileAcquisitionById(1, track, undefined, correlateForTest)).toBe(true);
    expect(await getAcquisition(1)).toMatchObject({ latitude: 40.02, etrexFix: { source: 'interp', gapMs: 1000 } });
    expect(await reconcileAcquisitionById(2, track, 30000, correlateForTest)).toBe(false);
    expect(await getAcquisition(2)).toMatchObject({ etrexFix: null, latitude: 40.8 });
    expect(await reconcileAcquisitionById(42, track, undefined, correlateForTest)).toBe(false);
  });
});

describe('campaigns', () => {
  test('saved campaigns list latest start first; saving an existing id replaces the whole row', async () => {
    freshStorage();
    await saveCampaign(campaign());
    await saveCampaign(campaign({ id: 'campaign-2', name: 'Later', startDate: T0 + 1 }));
    const replacement = campaign({
      name: 'Renamed',
      operator: '',
      site: '',
      notes: '',
      endDate: T0 + 5,
      status: 'completed',
      params: { ...campaign().params, pattern: 'radial', pointCount: 8 },
      points: [],
    });
    await saveCampaign(replacement);
    expect(await listCampaigns()).toEqual([campaign({ id: 'campaign-2', name: 'Later', startDate: T0 + 1 }), replacement]);
  });

  test('patch writes only the fields present; an empty patch runs no statement; null clears end_date', async () => {
    freshStorage();
    await saveCampaign(campaign({ endDate: T0 + 99 }));
    const spies = await statementSpies();
    await patchCampaign('campaign-1', {});
    await patchCampaign('campaign-1', { "name = 'x', status": 'evil' } as unknown as Partial<Campaign>);
    expect(spies.calls).toBe(0);

    await patchCampaign('campaign-1', { endDate: null, notes: 'patched', params: { ...campaign().params, rows: 9 } });
    const db = await getDb();
    expect(await db.getFirstAsync('SELECT end_date, notes, name FROM campaigns')).toEqual({
      end_date: null,
      notes: 'patched',
      name: 'Spring grid',
    });
    expect((await listCampaigns())[0].params.rows).toBe(9);
  });

  test('removing a campaign leaves its acquisitions assigned', async () => {
    freshStorage();
    await saveCampaign(campaign());
    await saveAcquisition(acquisition({ campaignId: 'campaign-1' }));
    await removeCampaign('campaign-1');
    expect(await listCampaigns()).toEqual([]);
    expect((await getAcquisition(1))?.campaignId).toBe('campaign-1');
  });

  test('activating a campaign pauses the other active ones', async () => {
    freshStorage();
    await saveCampaign(campaign({ id: 'a', status: 'active' }));
    await saveCampaign(campaign({ id: 'b', status: 'draft' }));
    await saveCampaign(campaign({ id: 'c', status: 'completed', endDate: T0 }));
    expect(await updateCampaignStatus('b', 'active', null)).toEqual(['a']);
    const status = async () => Object.fromEntries((await listCampaigns()).map((c) => [c.id, [c.status, c.endDate]]));
    expect(await status()).toEqual({ a: ['paused', null], b: ['active', null], c: ['completed', T0] });
    expect(await updateCampaignStatus('b', 'completed', T0 + 7)).toEqual([]);
    expect(await status()).toEqual({ a: ['paused', null], b: ['completed', T0 + 7], c: ['completed', T0] });
  });

  test('the compound operations leave the database as it was when their second statement fails', async () => {
    freshStorage();
    await saveCampaign(campaign({ id: 'a', status: 'active' }));
    await saveCampaign(campaign({ id: 'b', status: 'draft', endDate: T0 }));
    await saveAcquisition(acquisition({ campaignId: 'b' }));
    const db = await getDb();
    await db.runAsync(
      "CREATE TRIGGER refuse_pause BEFORE UPDATE OF status ON campaigns WHEN NEW.status = 'paused' BEGIN SELECT RAISE(ABORT, 'pause refused'); END",
    );
    await db.runAsync(
      "CREATE TRIGGER refuse_delete BEFORE DELETE ON campaigns BEGIN SELECT RAISE(ABORT, 'delete refused'); END",
    );
    const snapshot = async () => ({
      campaigns: await db.getAllAsync('SELECT * FROM campaigns ORDER BY id'),
      acquisitions: await db.getAllAsync('SELECT id, campaign_id FROM acquisitions'),
    });
    const before = await snapshot();

    await expect(updateCampaignStatus('b', 'active', null)).rejects.toThrow('pause refused');
    expect(await snapshot()).toEqual(before);
    await expect(deleteCampaignWithAssignments('b')).rejects.toThrow('delete refused');
    expect(await snapshot()).toEqual(before);

    await db.runAsync('DROP TRIGGER refuse_delete');
    await deleteCampaignWithAssignments('b');
    expect(await snapshot()).toEqual({
      campaigns: before.campaigns.slice(0, 1),
      acquisitions: [{ id: 1, campaign_id: null }],
    });
  });
});

describe('chamber heights', () => {
  test('added heights list by id', async () => {
    freshStorage();
    expect(await addHc({ label: 'Short', value: 0.1 })).toBe(1);
    expect(await addHc({ label: 'Tall', value: 0.25 })).toBe(2);
    expect(await listHcs()).toEqual([
      { id: 1, label: 'Short', value: 0.1 },
      { id: 2, label: 'Tall', value: 0.25 },
    ]);
  });
});
