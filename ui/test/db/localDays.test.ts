import { afterAll, beforeAll, describe, expect, test } from 'vitest';
import { bulkSaveAcquisitions, listAcquisitions, listDays, type AcquisitionFilter } from '@/lib/db';
import { acquisition, freshStorage } from './helpers';

/** Each zone with a normal day, the day its clocks go forward and the day they go back (local dates). */
const ZONES = [
  { zone: 'Europe/Rome', days: [[2025, 5, 15, 24], [2025, 2, 30, 23], [2025, 9, 26, 25]] },
  { zone: 'America/Los_Angeles', days: [[2025, 5, 15, 24], [2025, 2, 9, 23], [2025, 10, 2, 25]] },
  // No clock changes: the same dates are plain 24-hour days there.
  { zone: 'Pacific/Kiritimati', days: [[2025, 5, 15, 24], [2025, 2, 30, 24], [2025, 9, 26, 24]] },
] as const;

/** Filters and the acquisitions of the fixture they select, newest first. */
const FILTERS: [string, (day: number, next: number) => AcquisitionFilter, string[]][] = [
  ['no filter', () => ({}), ['next midnight', 'last ms', 'midnight']],
  ['the day', (day) => ({ date: day }), ['last ms', 'midnight']],
  ['the next day', (_, next) => ({ date: next }), ['next midnight']],
  ['a site', () => ({ site: 'North' }), ['next midnight', 'midnight']],
  ['a campaign', () => ({ campaignId: 'c2' }), ['last ms']],
  ['the day and a site', (day) => ({ date: day, site: 'North' }), ['midnight']],
  ['the day and a campaign', (day) => ({ date: day, campaignId: 'c2' }), ['last ms']],
  ['the day, a site and a campaign', (day) => ({ date: day, site: 'South', campaignId: 'c1' }), []],
];

describe.each(ZONES)('local days in $zone', ({ zone, days }) => {
  const previousTz = process.env.TZ;
  beforeAll(() => {
    process.env.TZ = zone;
  });
  afterAll(() => {
    process.env.TZ = previousTz;
  });

  test('the zone is in effect', () => {
    expect(Intl.DateTimeFormat().resolvedOptions().timeZone).toBe(zone);
    const hours = days.map(([y, m, d]) => (new Date(y, m, d + 1).getTime() - new Date(y, m, d).getTime()) / 3600000);
    expect(hours).toEqual(days.map((d) => d[3]));
  });

  describe.each(days.map(([y, m, d, h]) => ({ y, m, d, h })))('on $y-$m-$d ($h hours)', ({ y, m, d }) => {
    const day = () => new Date(y, m, d).getTime();
    const next = () => new Date(y, m, d + 1).getTime();

    async function fixture() {
      freshStorage();
      await bulkSaveAcquisitions([
        acquisition({ timestamp: day(), site: 'North', campaignId: 'c1', note: 'midnight' }),
        acquisition({ timestamp: next() - 1, site: 'South', campaignId: 'c2', note: 'last ms' }),
        acquisition({ timestamp: next(), site: 'North', campaignId: 'c1', note: 'next midnight' }),
      ]);
    }

    test.each(FILTERS)('%s', async (_, filter, expected) => {
      await fixture();
      const list = await listAcquisitions(filter(day(), next()));
      expect(list.map((a) => a.note)).toEqual(expected);
    });

    test('listDays gives the local days, latest first, and each selects its own acquisitions', async () => {
      await fixture();
      expect(await listDays()).toEqual([next(), day()]);
    });
  });

  test('an acquisition late in the UTC day is listed under the local day that selects it', async () => {
    freshStorage();
    const late = Date.UTC(2025, 5, 14, 23, 30);
    const early = Date.UTC(2025, 5, 15, 0, 30);
    await bulkSaveAcquisitions([acquisition({ timestamp: late, note: 'late' }), acquisition({ timestamp: early, note: 'early' })]);
    const listed = await listDays();
    const selected = await Promise.all(listed.map(async (d) => (await listAcquisitions({ date: d })).map((a) => a.note)));
    expect(selected.flat().sort()).toEqual(['early', 'late']);
    for (const [i, d] of listed.entries()) {
      const local = new Date(d);
      expect([local.getHours(), local.getMinutes()]).toEqual([0, 0]);
      for (const note of selected[i]) {
        const t = new Date(note === 'late' ? late : early);
        expect(t.toDateString()).toBe(local.toDateString());
      }
    }
  });
});
