import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest';
import * as fflate from 'fflate';
import { strFromU8, strToU8, unzipSync, zipSync } from 'fflate';
import * as db from '@/lib/db';
import {
  BackupTooLargeError,
  buildBackupBytes,
  exportAcquisitions,
  importBackupBytes,
  importAcquisitions,
  InvalidBackupError,
  MAX_BACKUP_INFLATED_BYTES,
  readBackup,
  readFileBytes,
  relatedCampaigns,
  saveBinaryFile,
  storeBackup,
  UncarriedRecordError,
} from '@/lib/export';
import { isPlanPlaced } from '@/lib/campaign';
import type { Acquisition, Campaign } from '@/lib/types';
import { MAX_CLICKED_LONGITUDE, readBackupAcquisition } from '@/lib/export/backupRecords';
import { exportSelection } from '@/screens/archive/archiveActions';
import { dayLabel, timeLabel } from '@/screens/archive/sections';
import { useStore } from '@/lib/store';
import { acquisition, freshStorage, storedImage } from '../db/helpers';
import { catchDownloads, operatorAtChooser, pick } from './chooser';

function campaign(id: string, startDate: number): Campaign {
  return {
    id,
    name: `Campaign ${id}`,
    operator: 'M. Rossi',
    site: 'Solfatara',
    notes: '',
    startDate,
    endDate: null,
    status: 'active',
    params: { pattern: 'grid', rows: 2, cols: 2, pointCount: 4, spacing: 10, orientation: 0, minPerPoint: 5, centerLat: 40.8, centerLon: 14.1 },
    points: [{ lat: 40.8, lon: 14.1, label: 'A1' }],
  };
}

const geotagged = acquisition({
  site: 'Pisciarelli',
  campaignId: 'A',
  geoStats: { count: 2, lat: { mean: 40.8, min: 40.8, max: 40.8, stdDev: 0 }, lon: { mean: 14.1, min: 14.1, max: 14.1, stdDev: 0 }, alt: { mean: 90, min: 90, max: 90, stdDev: 0 } },
  etrexFix: { lat: 40.81, lon: 14.12, ele: null, source: 'interp', gapMs: 1200 },
  gpsPoints: [{ t: 0, lat: 40.8, lon: 14.1, alt: 90 }],
});

async function saved(...list: Array<Partial<Acquisition>>): Promise<Acquisition[]> {
  for (const a of list) await db.saveAcquisition(acquisition(a));
  return db.listAcquisitions();
}

const rowsWithoutIds = async () =>
  (await db.listAcquisitions()).map(({ id: _id, ...rest }) => rest).sort((a, b) => a.site.localeCompare(b.site));

const zip = (files: Record<string, string>) => zipSync(Object.fromEntries(Object.entries(files).map(([k, v]) => [k, strToU8(v)])));
const entriesOf = (bytes: Uint8Array) => Object.fromEntries(Object.entries(unzipSync(bytes)).map(([k, v]) => [k, JSON.parse(strFromU8(v))]));

beforeEach(() => freshStorage());
afterEach(() => vi.restoreAllMocks());

describe('export', () => {
  test('acquisitions without campaigns give "data.json" alone, each record without id and with every other field', async () => {
    const list = await saved({ site: 'A' }, { site: 'B', note: 'wet' });
    const entries = entriesOf(await buildBackupBytes(list));
    expect(Object.keys(entries)).toEqual(['data.json']);
    const fields = Object.keys(geotagged).filter((k) => k !== 'id').sort();
    for (const record of entries['data.json']) expect(Object.keys(record).sort()).toEqual(fields);
    expect(entries['data.json'].map((r: Acquisition) => [r.site, r.geoStats, r.etrexFix, r.campaignId])).toEqual(
      list.map((a) => [a.site, null, null, null]),
    );
  });

  test('"campaigns.json" holds the related campaigns that still exist, latest start first', async () => {
    await db.saveCampaign(campaign('A', 1));
    await db.saveCampaign(campaign('C', 3));
    await db.saveCampaign(campaign('unrelated', 2));
    const list = await saved({ campaignId: 'A' }, { campaignId: 'B' }, { campaignId: 'C' }, { campaignId: '' });
    const entries = entriesOf(await buildBackupBytes(list));
    expect(entries['campaigns.json'].map((c: Campaign) => c.id)).toEqual(['C', 'A']);
    expect(entries['campaigns.json'][1]).toEqual(campaign('A', 1));
    expect(relatedCampaigns(list, [])).toEqual([]);
  });

  test('is offered as a download named with ".sluicedb", "sluice-export" when no name is given', async () => {
    const downloads = catchDownloads();
    const list = await saved({});
    await exportAcquisitions(list, 'field-day');
    await exportAcquisitions(list, '');
    expect(downloads.map((d) => [d.name, d.type])).toEqual([
      ['field-day.sluicedb', 'application/octet-stream'],
      ['sluice-export.sluicedb', 'application/octet-stream'],
    ]);
    expect(Object.keys(entriesOf(await downloads[0].bytes()))).toEqual(['data.json']);
  });
});

describe('import', () => {
  test('export then import gives the same rows with new ids, campaigns included, twice gives them twice', async () => {
    await db.saveCampaign(campaign('A', 1));
    const list = await saved(geotagged, { site: 'Solfatara', note: 'après — "x"' });
    const before = await rowsWithoutIds();
    const file = await buildBackupBytes(list);

    freshStorage();
    const content = readBackup(file);
    expect(await storeBackup(content)).toEqual({ acquisitions: 2, campaigns: 1 });
    expect(await rowsWithoutIds()).toEqual(before);
    expect(await db.listCampaigns()).toEqual([campaign('A', 1)]);

    const firstIds = (await db.listAcquisitions()).map((a) => a.id);
    expect((await storeBackup(readBackup(file))).acquisitions).toBe(2);
    const all = await db.listAcquisitions();
    expect(all).toHaveLength(4);
    expect(new Set(all.map((a) => a.id)).size).toBe(4);
    expect(all.filter((a) => !firstIds.includes(a.id)).every((a) => a.id > Math.max(...firstIds))).toBe(true);
    expect(await db.listCampaigns()).toHaveLength(1);
  });

  test('through the file chooser: the picked file is imported; a cancelled chooser imports nothing', async () => {
    const file = await buildBackupBytes(await saved({ site: 'X' }));
    freshStorage();
    const opened = operatorAtChooser((input) => pick(input, file));
    expect(await importAcquisitions()).toBe(1);
    expect(opened[0].accept).toBe('.sluicedb');
    vi.restoreAllMocks();
    operatorAtChooser((input) => input.dispatchEvent(new Event('cancel')));
    expect(await importAcquisitions()).toBe(0);
    expect((await db.listAcquisitions()).map((a) => a.site)).toEqual(['X']);
  });

  test('an empty "data.json" imports nothing and gives 0', async () => {
    await saved({ site: 'kept' });
    expect(await storeBackup(readBackup(zip({ 'data.json': '[]' })))).toEqual({ acquisitions: 0, campaigns: 0 });
    expect((await db.listAcquisitions()).map((a) => a.site)).toEqual(['kept']);
  });

  test('records of an older version: missing fields take the defaults, old kinds are read as new', async () => {
    const old = { timestamp: 5, site: 'S', samplingPoint: 'P', dimensions: [{ id: '53a4', name: 'CO2', unit: 'ppm', kind: 'gas' }], data: { '53a4': [{ t: 0, v: null }] } };
    const [a] = readBackup(zip({ 'data.json': JSON.stringify([old]) })).acquisitions;
    expect(a).toMatchObject({ note: '', latitude: 0, deviceName: '', gpsPoints: [], regressions: {}, acPressures: [], geoStats: null, campaignId: null, etrexFix: null });
    expect(a.dimensions[0].kind).toBe('flux');
  });

  const valid = JSON.stringify([{ ...geotagged, campaignId: null }]);
  const validCampaigns = JSON.stringify([campaign('Z', 1)]);
  test.each([
    ['bytes that are not a ZIP', strToU8('PK? not really a zip file')],
    ['a ZIP without "data.json"', zip({ 'other.json': '[]' })],
    ['"data.json" that is not JSON', zip({ 'data.json': '[{"site": ' })],
    ['"data.json" that is not a list', zip({ 'data.json': '{"site": "x"}' })],
    ['"campaigns.json" that is not JSON', zip({ 'data.json': valid, 'campaigns.json': 'nope' })],
    ['a timestamp given as text', zip({ 'data.json': JSON.stringify([{ ...geotagged, timestamp: '2025-06-01' }]) })],
    ['dimensions that are not a list (every later listing would break)', zip({ 'data.json': JSON.stringify([{ ...geotagged, dimensions: 'CO2' }]) })],
    ['a sample without a time', zip({ 'data.json': JSON.stringify([{ ...geotagged, data: { '53a4': [{ v: 1 }] } }]) })],
    ['an unknown stream kind', zip({ 'data.json': JSON.stringify([{ ...geotagged, dimensions: [{ id: 'x', name: 'x', unit: '', kind: 'DROP TABLE' }] }]) })],
    ['a campaign without id, after a valid one', zip({ 'data.json': valid, 'campaigns.json': JSON.stringify([campaign('Z', 1), { ...campaign('', 1) }]) })],
    ['a campaign with an unknown status', zip({ 'data.json': valid, 'campaigns.json': JSON.stringify([{ ...campaign('Q', 1), status: 'deleted' }]) })],
    ['valid campaigns with a bad record', zip({ 'campaigns.json': validCampaigns, 'data.json': JSON.stringify([geotagged, { site: 1 }]) })],
    ['a timestamp of 1e20', zip({ 'data.json': JSON.stringify([{ ...geotagged, timestamp: 1e20 }]) })],
    ['a timestamp before 1970', zip({ 'data.json': JSON.stringify([{ ...geotagged, timestamp: -1 }]) })],
    ['a campaign starting in 2100', zip({ 'data.json': valid, 'campaigns.json': JSON.stringify([campaign('Q', Date.UTC(2100, 0, 1))]) })],
    ['geoStats without its latitude statistics', zip({ 'data.json': JSON.stringify([{ ...geotagged, geoStats: { count: 2 } }]) })],
    ['geoStats with a count of 1.5', zip({ 'data.json': JSON.stringify([{ ...geotagged, geoStats: { ...geotagged.geoStats, count: 1.5 } }]) })],
    ['an etrexFix at latitude 91', zip({ 'data.json': JSON.stringify([{ ...geotagged, etrexFix: { ...geotagged.etrexFix, lat: 91 } }]) })],
    ['an etrexFix with an unknown source', zip({ 'data.json': JSON.stringify([{ ...geotagged, etrexFix: { ...geotagged.etrexFix, source: 'guess' } }]) })],
    ['a position at longitude 200', zip({ 'data.json': JSON.stringify([{ ...geotagged, longitude: 200 }]) })],
    ['a plan of 1e9 rows', zip({ 'data.json': valid, 'campaigns.json': JSON.stringify([{ ...campaign('Q', 1), params: { ...campaign('Q', 1).params, rows: 1e9 } }]) })],
    ['a plan of 2.5 columns', zip({ 'data.json': valid, 'campaigns.json': JSON.stringify([{ ...campaign('Q', 1), params: { ...campaign('Q', 1).params, cols: 2.5 } }]) })],
    ['a plan oriented at 360°', zip({ 'data.json': valid, 'campaigns.json': JSON.stringify([{ ...campaign('Q', 1), params: { ...campaign('Q', 1).params, orientation: 360 } }]) })],
    ['a plan centred at longitude 1e308 (no map reports such a number)', zip({ 'data.json': valid, 'campaigns.json': JSON.stringify([{ ...campaign('Q', 1), params: { ...campaign('Q', 1).params, centerLon: 1e308 } }]) })],
    ['a plan centred one degree further west than any panned map reaches', zip({ 'data.json': valid, 'campaigns.json': JSON.stringify([{ ...campaign('Q', 1), params: { ...campaign('Q', 1).params, centerLon: -MAX_CLICKED_LONGITUDE - 1 } }]) })],
    ['a plan centred at latitude -95', zip({ 'data.json': valid, 'campaigns.json': JSON.stringify([{ ...campaign('Q', 1), params: { ...campaign('Q', 1).params, centerLat: -95 } }]) })],
    ['a plan without a pattern', zip({ 'data.json': valid, 'campaigns.json': JSON.stringify([{ ...campaign('Q', 1), params: { rows: 2 } }]) })],
    ['a timestamp of 2.5 ms', zip({ 'data.json': JSON.stringify([{ ...geotagged, timestamp: 2.5 }]) })],
    ['a timestamp of 5e-324 ms', zip({ 'data.json': JSON.stringify([{ ...geotagged, timestamp: 5e-324 }]) })],
    ['a campaign ending at a fraction of a millisecond', zip({ 'data.json': valid, 'campaigns.json': JSON.stringify([{ ...campaign('Q', 1), endDate: 1000.5 }]) })],
    ['a site holding a lone surrogate', zip({ 'data.json': JSON.stringify([{ ...geotagged, site: 'Pisciarelli \ud800' }]) })],
    ['a stream id holding a lone surrogate', zip({ 'data.json': JSON.stringify([{ ...geotagged, data: { '53a4': [] } }]).replace('"53a4":[]', '"53a4\\udfff":[]') })],
    ['a campaign name holding a lone surrogate', zip({ 'data.json': valid, 'campaigns.json': JSON.stringify([campaign('Q', 1)]).replace('Campaign Q', 'Campaign \\ud83d') })],
  ])('%s is refused and nothing changes', async (_, bytes) => {
    await db.saveCampaign(campaign('kept', 1));
    await saved({ site: 'kept' });
    const before = [await db.listAcquisitions(), await db.listCampaigns()];
    operatorAtChooser((input) => pick(input, bytes));
    await expect(importAcquisitions()).rejects.toBeInstanceOf(InvalidBackupError);
    expect([await db.listAcquisitions(), await db.listCampaigns()]).toEqual(before);
  });

  /** A copy of `file` with one bit of the entry's packed data flipped, such that the data still inflates to a
   *  list of acquisitions that differs from the original: what a reader without the CRC-32 check would store. */
  function flippedButParsing(file: Uint8Array, entry: string): Uint8Array {
    const view = new DataView(file.buffer, file.byteOffset, file.byteLength);
    const nameBytes = strToU8(entry);
    let header = 0;
    while (!(view.getUint32(header, true) === 0x04034b50 && strFromU8(file.subarray(header + 30, header + 30 + nameBytes.length)) === entry)) header++;
    const start = header + 30 + view.getUint16(header + 26, true) + view.getUint16(header + 28, true);
    const original = strFromU8(unzipSync(file)[entry]);
    for (let bit = 8 * start; bit < 8 * (start + view.getUint32(header + 18, true)); bit++) {
      const copy = file.slice();
      copy[bit >> 3] ^= 1 << (bit & 7);
      try {
        const text = strFromU8(fflate.inflateSync(copy.subarray(start)));
        if (text !== original && readsWithoutTheChecks(text)) return copy;
      } catch {
        // this flip breaks the stream or the JSON: not the case looked for
      }
    }
    throw new Error('no flip keeps the entry readable');
  }
  /** Whether the text is a list of acquisitions that pass every check of their fields. */
  function readsWithoutTheChecks(text: string): boolean {
    const list: unknown = JSON.parse(text);
    if (!Array.isArray(list) || list.length === 0) return false;
    list.forEach((a, i) => readBackupAcquisition(a, `[${i}]`));
    return true;
  }

  /** The archive with every occurrence of the name `from` (local headers and directory) changed to `to`. */
  function renamed(file: Uint8Array, from: string, to: string): Uint8Array {
    const [a, b] = [strToU8(from), strToU8(to)];
    const out = file.slice();
    for (let i = 0; i + a.length <= out.length; i++) if (a.every((x, k) => out[i + k] === x)) out.set(b, i);
    return out;
  }

  describe('a damaged or odd archive is refused and the stored image stays byte for byte', () => {
    const site = [{ ...geotagged, campaignId: null, site: 'Pisciarelli', deviceName: 'TARN-01' }];
    const good = zipSync({ 'data.json': strToU8(JSON.stringify(site)) }, { level: 6 });
    const stored = zipSync({ 'data.json': strToU8(JSON.stringify(site)) }, { level: 0 });
    const storedFlipped = stored.slice();
    storedFlipped[strFromU8(stored, true).indexOf('Pisciarelli') + 2] ^= 0x01; // "Pisciarelli" -> "Pirciarelli"
    test.each([
      ['one bit flipped inside the deflated "data.json", which still parses', () => flippedButParsing(good, 'data.json')],
      ['one bit flipped inside a stored "data.json", which still parses', () => {
        expect(readsWithoutTheChecks(strFromU8(unzipSync(storedFlipped)['data.json']))).toBe(true);
        return storedFlipped;
      }],
      ['"data.json" twice', () => renamed(zipSync({ 'data.json': strToU8('[]'), 'DATA.json': strToU8(JSON.stringify(site)) }), 'DATA.json', 'data.json')],
      ['an archive cut short', () => good.subarray(0, good.length - 30)],
    ])('%s', async (_, damaged) => {
      const factory = freshStorage();
      await db.saveCampaign(campaign('kept', 1));
      await saved({ site: 'kept' });
      await (await db.getDb()).flushAsync();
      const image = await storedImage(factory);
      const bytes = damaged();
      operatorAtChooser((input) => pick(input, bytes));
      await expect(importAcquisitions()).rejects.toBeInstanceOf(InvalidBackupError);
      expect(await storedImage(factory)).toEqual(image);
      expect((await db.listAcquisitions()).map((a) => a.site)).toEqual(['kept']);
    });

    test('the undamaged archive of the same records imports', async () => {
      expect((await storeBackup(readBackup(good))).acquisitions).toBe(1);
      expect((await storeBackup(readBackup(stored))).acquisitions).toBe(1);
      expect((await db.listAcquisitions()).map((a) => a.site)).toEqual(['Pisciarelli', 'Pisciarelli']);
    });
  });

  test('texts come back as they went in: a leading U+FEFF, other planes, and keys named like properties of every object', async () => {
    const odd = ['__proto__', 'constructor', 'toString', 'valueOf', 'hasOwnProperty'];
    const dimensions = odd.map((id) => ({ id, name: id, unit: '\ufeff', kind: 'flux' as const }));
    const record = {
      ...geotagged,
      site: '\ufeffsite',
      samplingPoint: '\ufeff\ufeff',
      note: 'é 😀 \u{10ffff} \u0000 end\ufeff',
      deviceName: '\ufeff',
      campaignId: '\ufeffcampaign',
      dimensions,
      data: Object.fromEntries(odd.map((id, i) => [id, [{ t: i, v: i }]])),
      regressions: Object.fromEntries(odd.map((id) => [id, { slope: 1, intercept: 0, r2: 1, numPoints: 2 }])),
      rangeStart: Object.fromEntries(odd.map((id) => [id, 0])),
      rangeEnd: Object.fromEntries(odd.map((id) => [id, null])),
    };
    const file = zip({ 'data.json': JSON.stringify([record]), 'campaigns.json': JSON.stringify([campaign('\ufeffcampaign', 1)]) });
    expect(await storeBackup(readBackup(file))).toEqual({ acquisitions: 1, campaigns: 1 });
    const [back] = await db.listAcquisitions();
    const { id: _id, ...rest } = (await db.getAcquisition(back.id))!;
    expect(JSON.parse(JSON.stringify(rest))).toEqual(JSON.parse(JSON.stringify(record)));
    expect(rest.site).toBe('\ufeffsite');
    for (const id of odd) {
      expect(rest.data[id]).toEqual([{ t: odd.indexOf(id), v: odd.indexOf(id) }]);
      expect(rest.regressions[id]?.slope).toBe(1);
    }
    // A key that is not in the maps reads as missing, never as a property all objects share.
    const { data } = (await db.getAcquisition(back.id))!;
    Reflect.deleteProperty(data, 'constructor');
    expect(data.constructor).toBeUndefined();
    expect((await db.listAcquisitions({ site: '\ufeffsite' })).map((a) => a.id)).toEqual([back.id]);
    expect(await db.listSites()).toEqual(['\ufeffsite']);
    expect((await db.listCampaigns()).map((c) => c.id)).toEqual(['\ufeffcampaign']);
  });

  test('nested fields are rebuilt from the known fields alone; a fix without a gap reads as no gap', async () => {
    const record = {
      ...geotagged,
      geoStats: { ...geotagged.geoStats, extra: 'x', lat: { ...geotagged.geoStats!.lat, junk: [1] } },
      etrexFix: { lat: 40.81, lon: 14.12, ele: 3, source: 'nearest', gapMs: null, extra: true },
    };
    const withParams = { ...campaign('Q', 1), params: { ...campaign('Q', 1).params, extra: { deep: 1 } } };
    const content = readBackup(zip({ 'data.json': JSON.stringify([record]), 'campaigns.json': JSON.stringify([withParams]) }));
    expect(content.acquisitions[0].geoStats).toEqual(geotagged.geoStats);
    expect(content.acquisitions[0].etrexFix).toEqual({ lat: 40.81, lon: 14.12, ele: 3, source: 'nearest', gapMs: Infinity });
    expect(content.campaigns[0].params).toEqual(campaign('Q', 1).params);
  });

  /** The archive with the inflated size its directory records for `entry` set to `size`. */
  function declaring(file: Uint8Array, entry: string, size: number): Uint8Array {
    const out = file.slice();
    const view = new DataView(out.buffer);
    const name = strToU8(entry);
    for (let at = 0; at + 46 <= out.length; at++) {
      if (view.getUint32(at, true) !== 0x02014b50 || view.getUint16(at + 28, true) !== name.length) continue;
      if (name.every((b, k) => out[at + 46 + k] === b)) view.setUint32(at + 24, size, true);
    }
    return out;
  }

  test('entries that declare more than an import holds are refused before anything is inflated, and nothing changes', async () => {
    await saved({ site: 'kept' });
    const half = MAX_BACKUP_INFLATED_BYTES / 2;
    const file = zip({ 'data.json': JSON.stringify([geotagged]), 'campaigns.json': validCampaigns });
    const bomb = declaring(declaring(file, 'data.json', half), 'campaigns.json', half + 1);
    operatorAtChooser((input) => pick(input, bomb));
    const failure = await importAcquisitions().catch((e: unknown) => e);
    expect(failure).toBeInstanceOf(InvalidBackupError);
    // Refused on the declared sizes: had it inflated, the sizes would not have matched instead.
    expect((failure as InvalidBackupError).reason).toMatch(/would inflate past/);
    expect((await db.listAcquisitions()).map((a) => a.site)).toEqual(['kept']);
    expect(await db.listCampaigns()).toEqual([]);
  });

  test('a backup of campaigns alone stores them and says so', async () => {
    const content = readBackup(zip({ 'data.json': '[]', 'campaigns.json': validCampaigns }));
    expect(await storeBackup(content)).toEqual({ acquisitions: 0, campaigns: 1 });
    expect((await db.listCampaigns()).map((c) => c.id)).toEqual(['Z']);
  });

  test.each([
    [217.53, -142.47],
    [-180.1, 179.9],
    [MAX_CLICKED_LONGITUDE, -56],
    [-MAX_CLICKED_LONGITUDE, 56],
  ])('a campaign centred at longitude %d, on another copy of the world (an earlier version\'s map click), imports at the same place', async (clickedLon, lon) => {
    const clicked = { ...campaign('W', 1), params: { ...campaign('W', 1).params, centerLat: 40.8, centerLon: clickedLon } };
    expect(await storeBackup(readBackup(zip({ 'data.json': '[]', 'campaigns.json': JSON.stringify([clicked]) })))).toEqual({ acquisitions: 0, campaigns: 1 });
    const [stored] = await db.listCampaigns();
    expect(stored.params.centerLon).toBeCloseTo(lon, 9);
    expect(isPlanPlaced(stored.params)).toBe(true);
  });

  test('a write that fails halfway rolls back the campaigns and the acquisitions written before it', async () => {
    await saved({ site: 'kept' });
    const content = readBackup(zip({ 'data.json': JSON.stringify([geotagged, geotagged, geotagged]), 'campaigns.json': validCampaigns }));
    const handle = await db.getDb();
    const realTx = handle.withTransactionAsync.bind(handle);
    vi.spyOn(handle, 'withTransactionAsync').mockImplementation((work) =>
      realTx(async (tx) => {
        let inserts = 0;
        const failing = {
          ...tx,
          runAsync: (sql: string, ...params: unknown[]) => {
            if (sql.startsWith('INSERT INTO acquisitions') && ++inserts === 3) return Promise.reject(new Error('disk full'));
            return tx.runAsync(sql, ...(params as []));
          },
        };
        return work(failing as typeof tx);
      }),
    );
    await expect(storeBackup(content)).rejects.toThrow('disk full');
    expect((await db.listAcquisitions()).map((a) => a.site)).toEqual(['kept']);
    expect(await db.listCampaigns()).toEqual([]);
  });
});

describe('every field an acquisition can be saved with comes back exactly', () => {
  /** A record as the repository gives it back, without its id: what a restore must reproduce. */
  async function stored(id: number) {
    const { id: _id, ...rest } = (await db.getAcquisition(id))!;
    return rest;
  }
  const season = campaign('A', Date.UTC(2025, 4, 1));
  const finished = { ...season, id: 'B', status: 'completed' as const, endDate: Date.UTC(2025, 5, 30), notes: 'Fumarola — bocca grande\nü', points: [{ lat: 40.83, lon: 14.14, label: 'C1' }] };
  const full = {
    ...geotagged,
    note: 'après — "x" ☁ 😀\n\tend',
    dimensions: [
      { id: '53a4', name: 'CO2', unit: 'ppm', kind: 'flux' as const },
      { id: '53b1', name: 'Temp. (chamber ref.)', unit: '°C', kind: 'rec' as const },
      { id: '53b0', name: 'Pressure', unit: 'hPa', kind: 'rec' as const, hidden: true },
      { id: 'ext-temp', name: 'Soil Temp. (external)', unit: '°C', kind: 'rec' as const },
      { id: '5301', name: '', unit: '', kind: 'sng' as const, hidden: true },
    ],
    data: {
      '53a4': [{ t: 0, v: 410.25 }, { t: 0.5, v: Math.fround(412.7) }, { t: 1, v: 415 }],
      '53b1': [{ t: 0, v: 21.5 }],
      '53b0': [{ t: 0, v: 1013.25 }],
      'ext-temp': [{ t: 0, v: 18.4 }],
      '5301': [],
    },
    gpsPoints: [{ t: 0, lat: 40.8, lon: 14.1, alt: 90 }, { t: 1, lat: 40.8000001, lon: 14.0999999, alt: 0 }],
    regressions: { '53a4': { slope: 4.75, intercept: 410.3, r2: 0.998, numPoints: 3 }, '53b1': null, '53b0': null, 'ext-temp': null, '5301': null },
    rangeStart: { '53a4': 0, '53b1': null, '53b0': null, 'ext-temp': null, '5301': null },
    rangeEnd: { '53a4': 1, '53b1': null, '53b0': null, 'ext-temp': null, '5301': null },
    acTemperatures: [18.4],
    acPressures: [1013.25],
    campaignId: 'A',
  };
  test.each<[string, Partial<Acquisition>]>([
    ['a record with every field set, geotagged and in a campaign', full],
    ['a record with every nullable field null', { ...full, geoStats: null, etrexFix: null, campaignId: null, gpsPoints: [], latitude: 0, longitude: 0, elevation: 0 }],
    ['a fixed eTrex position with its elevation, in a finished campaign', { ...full, etrexFix: { lat: 40.82, lon: 14.13, ele: 101.5, source: 'nearest', gapMs: 0 }, campaignId: 'B' }],
    ['a fit with the window and flux of a sliding-window recalculation, in the order it was saved', {
      ...full,
      regressions: { '53a4': { slope: 4.75, intercept: 410.3, r2: 0.998, rangeStart: 0, rangeEnd: 1, flux: 12.5, numPoints: 3 } },
    }],
    ['a fit whose count and flux were not numbers (stored as null)', {
      ...full,
      regressions: { '53a4': { slope: 4.75, intercept: 410.3, r2: 0.998, numPoints: null, flux: null } as never },
    }],
    ['chamber readings stored as null where a reading was not a number', {
      ...full,
      acTemperatures: [21.5, null, 22] as never,
      acPressures: [null, 1013.25] as never,
    }],
  ])('%s', async (_, record) => {
    await db.saveCampaign(season);
    await db.saveCampaign(finished);
    const id = await db.saveAcquisition(acquisition(record));
    const original = await stored(id);
    const campaigns = await db.listCampaigns();
    const downloads = catchDownloads();
    await exportAcquisitions([{ id }], 'restore');

    freshStorage();
    expect(await importBackupBytes(await downloads[0].bytes())).toEqual({ acquisitions: 1, campaigns: record.campaignId ? 1 : 0 });
    const [back] = await db.listAcquisitions();
    const restored = await stored(back.id);
    expect(restored).toStrictEqual(original);
    // The same text too: every key in its place, none left out.
    expect(JSON.stringify(restored)).toBe(JSON.stringify(original));
    expect(await db.listCampaigns()).toStrictEqual(campaigns.filter((c) => c.id === original.campaignId));
  });
});

describe('a selection larger than one backup may hold', () => {
  /** The bytes the records of the file's two entries hold together. */
  const entryBytes = (file: Uint8Array) => Object.values(unzipSync(file)).reduce((n, e) => n + e.length, 0);

  async function season(): Promise<Acquisition[]> {
    await db.saveCampaign(campaign('A', 1));
    const samples = Array.from({ length: 100 }, (_, j) => ({ t: j / 10, v: Math.fround(400 + j * 0.37) }));
    return saved(
      { ...geotagged, data: { '53a4': samples } },
      { site: 'Solfatara', note: 'après — "x" [1,2] {}', data: { '53a4': samples.slice(1) } },
      { site: 'Vulcano', campaignId: 'A', data: { '53a4': samples.slice(2) } },
    );
  }

  test.each([
    ['exactly the limit', 0],
    ['one byte past the limit', 1],
  ])('holding %s: written and imported back whole into a fresh profile, or refused before any file is offered', async (_, over) => {
    const list = await season();
    const before = await rowsWithoutIds();
    const limit = entryBytes(await buildBackupBytes(list)) - over;
    const downloads = catchDownloads();
    const exported = await exportAcquisitions(list, 'season', limit).then(() => 'written', (e: unknown) => e);
    if (over > 0) {
      expect(exported).toBeInstanceOf(BackupTooLargeError);
      expect(downloads).toEqual([]);
      return;
    }
    expect(exported).toBe('written');
    expect(downloads.map((d) => d.name)).toEqual(['season.sluicedb']);
    freshStorage();
    expect(await importBackupBytes(await downloads[0].bytes(), limit)).toEqual({ acquisitions: 3, campaigns: 1 });
    expect(await rowsWithoutIds()).toEqual(before);
    expect(await db.listCampaigns()).toEqual([campaign('A', 1)]);
  });

  test('the Archive says so before writing anything, and nothing is offered', async () => {
    const list = await season();
    useStore.getState().setArchiveAcquisitions(await db.listAcquisitionSummaries());
    useStore.getState().toggleArchiveGroupSelection(list.map((a) => a.id));
    const downloads = catchDownloads();
    const t = (key: string) => key;
    const logged = vi.spyOn(console, 'error').mockImplementation(() => undefined);
    await exportSelection('season', t, entryBytes(await buildBackupBytes(list)) - 1);
    expect(logged.mock.calls[0]?.[1]).toBeInstanceOf(BackupTooLargeError);
    expect(downloads).toEqual([]);
    expect(useStore.getState().snackbar).toEqual({ message: 'archive.exportTooLarge', kind: 'err' });
    await exportSelection('season', t);
    expect(downloads.map((d) => d.name)).toEqual(['season.sluicedb']);
  });

  test('an import parses one record at a time, never the whole list', async () => {
    const list = await season();
    const file = await buildBackupBytes(list);
    const record = Math.max(...list.map(({ id: _id, ...a }) => JSON.stringify(a).length));
    freshStorage();
    const parse = vi.spyOn(JSON, 'parse');
    expect(await importBackupBytes(file)).toEqual({ acquisitions: 3, campaigns: 1 });
    const longest = Math.max(...parse.mock.calls.map(([text]) => String(text).length));
    parse.mockRestore();
    expect(longest).toBeLessThanOrEqual(record + 100);
    expect(longest).toBeLessThan(entryBytes(file) / 2);
  });
});

describe('a stored record that the import would refuse', () => {
  /** The Archive's export of the stored acquisitions, with the texts' values shown beside their keys. */
  async function exportFromArchive(): Promise<{ downloads: ReturnType<typeof catchDownloads>; logged: unknown[] }> {
    useStore.getState().setArchiveAcquisitions(await db.listAcquisitionSummaries());
    useStore.getState().clearArchiveSelection();
    useStore.getState().toggleArchiveGroupSelection((await db.listAcquisitions()).map((a) => a.id));
    const downloads = catchDownloads();
    const logged = vi.spyOn(console, 'error').mockImplementation(() => undefined);
    await exportSelection('season', (key, options) => `${key} ${JSON.stringify(options ?? {})}`);
    return { downloads, logged: logged.mock.calls.map((call) => call[1]) };
  }
  const when = Date.UTC(2025, 5, 1, 9, 30);
  const atPlace = { site: 'Solfatara', samplingPoint: 'P7', timestamp: when };

  test.each([
    ['a reading stored as text', 'data', '{"53a4":[{"t":0,"v":"410"}]}'],
    ['a fit whose slope was NaN (stored as null)', 'regressions', '{"53a4":{"slope":null,"intercept":400,"r2":0.9}}'],
    ['a sample time stored as null', 'data', '{"53a4":[{"t":null,"v":410}]}'],
    ['a latitude of 91', 'latitude', 91],
    ['a timestamp of 2.5 ms', 'timestamp', 2.5],
  ])('%s stops the Archive\'s export, named, before any file is offered', async (_, column, value) => {
    await saved({ site: 'Pisciarelli', timestamp: when - 86400000 }, atPlace);
    const [bad] = await db.listAcquisitions({ site: 'Solfatara' });
    await (await db.getDb()).runAsync(`UPDATE acquisitions SET ${column} = ? WHERE id = ?`, value, bad.id);
    const { downloads, logged } = await exportFromArchive();
    expect(downloads).toEqual([]);
    expect(logged[0]).toBeInstanceOf(UncarriedRecordError);
    const { message, kind } = useStore.getState().snackbar!;
    expect(kind).toBe('err');
    const { site, samplingPoint, timestamp } = (await db.getAcquisition(bad.id))!;
    expect(message).toBe(
      `archive.exportAcquisitionUncarried ${JSON.stringify({ name: `${site} · ${samplingPoint}`, day: dayLabel(timestamp, 'en'), time: timeLabel(timestamp, 'en') })}`,
    );
    expect(message).toContain('Solfatara · P7');

    // Without it the same selection exports, and imports back.
    await db.bulkDeleteAcquisitions([bad.id]);
    const again = await exportFromArchive();
    expect(again.downloads.map((d) => d.name)).toEqual(['season.sluicedb']);
    freshStorage();
    expect((await importBackupBytes(await again.downloads[0].bytes())).acquisitions).toBe(1);
  });

  test('a related campaign the import would refuse stops it too, named', async () => {
    await db.saveCampaign(campaign('A', 1));
    await saved({ ...atPlace, campaignId: 'A' });
    const params = { ...campaign('A', 1).params, rows: 1e9 };
    await (await db.getDb()).runAsync('UPDATE campaigns SET params = ? WHERE id = ?', JSON.stringify(params), 'A');
    const { downloads, logged } = await exportFromArchive();
    expect(downloads).toEqual([]);
    expect(logged[0]).toBeInstanceOf(UncarriedRecordError);
    expect(useStore.getState().snackbar).toEqual({ message: `archive.exportCampaignUncarried ${JSON.stringify({ name: 'Campaign A' })}`, kind: 'err' });
  });
});

describe('file helpers', () => {
  test('readFileBytes ends once: with the bytes, with null on cancel, with null when focus returns without a file', async () => {
    vi.useFakeTimers();
    try {
      const opened = operatorAtChooser((input) => pick(input, new Uint8Array([1, 2, 3])));
      await expect(readFileBytes('.gpx')).resolves.toEqual(new Uint8Array([1, 2, 3]));
      vi.restoreAllMocks();

      operatorAtChooser(() => window.dispatchEvent(new Event('focus')));
      let result: Uint8Array | null | undefined;
      void readFileBytes().then((r) => (result = r));
      await vi.advanceTimersByTimeAsync(499);
      expect(result).toBeUndefined();
      await vi.advanceTimersByTimeAsync(1);
      expect(result).toBeNull();
      vi.restoreAllMocks();

      // Focus comes back first, the file's change shortly after: the file wins.
      operatorAtChooser((input) => {
        window.dispatchEvent(new Event('focus'));
        setTimeout(() => pick(input, new Uint8Array([9])), 100);
      });
      const late = readFileBytes();
      await vi.advanceTimersByTimeAsync(600);
      await expect(late).resolves.toEqual(new Uint8Array([9]));
      expect(opened.every((i) => !i.isConnected)).toBe(true);
      expect(document.querySelectorAll('input[type=file]')).toHaveLength(0);
    } finally {
      vi.useRealTimers();
    }
  });

  test('saveBinaryFile decodes base64 and offers the bytes with the name and type', async () => {
    const downloads = catchDownloads();
    await expect(saveBinaryFile(btoa('\x00\xffhello'), 'a.xlsx', 'application/zip')).resolves.toBe(true);
    expect(downloads.map((d) => [d.name, d.type])).toEqual([['a.xlsx', 'application/zip']]);
    expect(Array.from(await downloads[0].bytes())).toEqual([0, 255, ...Array.from(strToU8('hello'))]);
  });
});
