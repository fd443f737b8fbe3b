import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest';
import { act, cleanup, render, screen } from '@testing-library/react';
import { IDBObjectStore } from 'fake-indexeddb';
import * as db from '@/lib/db';
import {
  getDb,
  isMigrationDone,
  listAcquisitions,
  MigrationGate,
  runLegacyMigration,
  saveMigratedAcquisitions,
  transformLegacyAcquisition,
  type LegacyAcquisition,
} from '@/lib/db';
import { MIGRATION_FLAG_KEY } from '@/lib/db/legacy';
import { MOVED_NOTE_KEY } from '@/lib/db/legacyMoved';
import { exportAcquisitions, importBackupBytes } from '@/lib/export';
import type { Acquisition } from '@/lib/types';
import { catchDownloads } from '../export/chooser';
import { acquisition, countPuts, deferred, freshStorage, nodeEngine, storedImage, storeImage } from './helpers';

const T0 = Date.parse('2024-04-02T09:00:00.000Z');
const iso = (secondsAfter: number) => new Date(T0 + secondsAfter * 1000).toISOString();

function legacyRecord(overrides: Partial<LegacyAcquisition> = {}): LegacyAcquisition {
  return {
    timestamp: T0,
    deviceName: 'TARN-07',
    acHeight: 0.12,
    acTemperatures: [19.5],
    acPressures: [1009.8],
    samplingPointInfo: { site: 'Pisciarelli', samplingPoint: 14, note: 'fumarole', latitude: 40.83, longitude: 14.15, elevation: 110 },
    dimensions: [
      { uniqueId: '53a4', name: 'CO2', unit: 'ppm', varType: 1 },
      { uniqueId: '53a7', name: 'T air', unit: '°C', varType: 2 },
      { uniqueId: '53b0', name: 'Battery', unit: 'V', varType: 0 },
    ],
    data: [
      [[iso(0), 400], [iso(12.34), 410], [iso(12.36), 411], [iso(30), 450]],
      [[iso(0), 18.2]],
      [],
    ],
    regressions: [[{ slope: 1.5, intercept: 400, r2: 0.99, numPoints: 4 }], [{ slope: null, intercept: 0, r2: 0, numPoints: 0 }], []],
    rangeStart: [1, null, null],
    rangeEnd: [2, 5, null],
    ...overrides,
  };
}

function writeLegacyDb(records: LegacyAcquisition[]): Promise<void> {
  return new Promise((resolve, reject) => {
    const req = indexedDB.open('acquisitions', 1);
    req.onupgradeneeded = () => req.result.createObjectStore('acquisitions', { autoIncrement: true });
    req.onerror = () => reject(req.error);
    req.onsuccess = () => {
      const tx = req.result.transaction('acquisitions', 'readwrite');
      for (const r of records) tx.objectStore('acquisitions').add(r);
      tx.oncomplete = () => {
        req.result.close();
        resolve();
      };
      tx.onerror = () => reject(tx.error);
    };
  });
}

beforeEach(() => {
  localStorage.clear();
  vi.spyOn(console, 'error').mockImplementation(() => {});
});
afterEach(() => {
  cleanup();
  vi.restoreAllMocks();
});

describe('transformLegacyAcquisition', () => {
  test('samples, ranges, regressions, kinds and the record fields', () => {
    const a = transformLegacyAcquisition(legacyRecord());
    expect(a.data).toEqual({
      '53a4': [{ t: 0, v: 400 }, { t: 12.3, v: 410 }, { t: 12.4, v: 411 }, { t: 30, v: 450 }],
      '53a7': [{ t: 0, v: 18.2 }],
      '53b0': [],
    });
    expect(a.rangeStart).toEqual({ '53a4': 12.3, '53a7': 0, '53b0': null });
    expect(a.rangeEnd).toEqual({ '53a4': 12.4, '53a7': null, '53b0': null });
    expect(a.regressions).toEqual({
      '53a4': { slope: 1.5, intercept: 400, r2: 0.99, numPoints: 4 },
      '53a7': null,
      '53b0': null,
    });
    expect(a.dimensions.map((d) => [d.id, d.kind])).toEqual([['53a4', 'flux'], ['53a7', 'rec'], ['53b0', 'sng']]);
    expect(a).toMatchObject({
      timestamp: T0,
      site: 'Pisciarelli',
      samplingPoint: '14',
      note: 'fumarole',
      latitude: 40.83,
      longitude: 14.15,
      elevation: 110,
      deviceName: 'TARN-07',
      acHeight: 0.12,
      acTemperatures: [19.5],
      acPressures: [1009.8],
      gpsPoints: [],
      geoStats: null,
      campaignId: null,
      etrexFix: null,
    });
  });

  test('without stored indices the range runs from the first to the last sample; a missing note is empty', () => {
    const a = transformLegacyAcquisition(
      legacyRecord({ rangeStart: undefined, rangeEnd: undefined, samplingPointInfo: { site: 'S', samplingPoint: 'P' } }),
    );
    expect(a.rangeStart['53a4']).toBe(0);
    expect(a.rangeEnd['53a4']).toBe(30);
    expect(a.note).toBe('');
  });
});

test('stream ids named like properties of every object keep their samples, ranges and fits', () => {
  const ids = ['__proto__', 'constructor', 'toString'];
  const a = transformLegacyAcquisition(
    legacyRecord({
      dimensions: ids.map((uniqueId) => ({ uniqueId, name: uniqueId, unit: 'ppm', varType: 1 })),
      data: ids.map((_, i) => [[iso(0), i], [iso(10), i + 1]]),
      regressions: ids.map((_, i) => [{ slope: i + 1, intercept: 0, r2: 1, numPoints: 2 }]),
      rangeStart: [0, 0, 0],
      rangeEnd: [1, 1, 1],
    }),
  );
  for (const [i, id] of ids.entries()) {
    expect(Object.hasOwn(a.data, id)).toBe(true);
    expect(a.data[id]).toEqual([{ t: 0, v: i }, { t: 10, v: i + 1 }]);
    expect(a.regressions[id]?.slope).toBe(i + 1);
    expect([a.rangeStart[id], a.rangeEnd[id]]).toEqual([0, 10]);
  }
  expect(JSON.parse(JSON.stringify(a.data))).toEqual(Object.fromEntries(ids.map((id, i) => [id, [{ t: 0, v: i }, { t: 10, v: i + 1 }]])));
});

describe('a moved record is one its backup restores exactly', () => {
  const fitOf = (slope: number, intercept = 400, r2 = 0.99) => [[{ slope, intercept, r2, numPoints: 4 }], [], []];
  const info = legacyRecord().samplingPointInfo!;
  type Check = (a: Omit<Acquisition, 'id'>) => void;
  test.each<[string, Partial<LegacyAcquisition>, Check]>([
    ['a slope of NaN', { regressions: fitOf(NaN) }, (a) => expect(a.regressions['53a4']).toBeNull()],
    ['a slope of Infinity', { regressions: fitOf(Infinity) }, (a) => expect(a.regressions['53a4']).toBeNull()],
    ['an intercept of -Infinity', { regressions: fitOf(1.5, -Infinity) }, (a) => expect(a.regressions['53a4']).toBeNull()],
    ['an r² of NaN', { regressions: fitOf(1.5, 400, NaN) }, (a) => expect(a.regressions['53a4']).toBeNull()],
    [
      'a sample whose date-time does not parse, named by the stored range',
      { data: [[[iso(0), 400], ['2024-13-45 25:61', 405], [iso(30), 450]], [], []], rangeStart: [0, null, null], rangeEnd: [1, null, null] },
      (a) => {
        expect(a.data['53a4']).toEqual([{ t: 0, v: 400 }, { t: 30, v: 450 }]);
        expect([a.rangeStart['53a4'], a.rangeEnd['53a4']]).toEqual([0, null]);
      },
    ],
    [
      'readings that are not numbers: NaN, ±Infinity, text',
      { data: [[[iso(0), NaN], [iso(1), Infinity], [iso(2), '7' as never], [iso(3), -Infinity], [iso(4), 410]], [], []], rangeStart: undefined, rangeEnd: undefined },
      (a) => {
        expect(a.data['53a4']).toEqual([{ t: 4, v: 410 }]);
        expect([a.rangeStart['53a4'], a.rangeEnd['53a4']]).toEqual([4, 4]);
      },
    ],
    ['a latitude of 91', { samplingPointInfo: { ...info, latitude: 91 } }, (a) => expect([a.latitude, a.longitude]).toEqual([0, 0])],
    ['a longitude of -180.5', { samplingPointInfo: { ...info, longitude: -180.5 } }, (a) => expect([a.latitude, a.longitude]).toEqual([0, 0])],
    ['a latitude of NaN', { samplingPointInfo: { ...info, latitude: NaN } }, (a) => expect([a.latitude, a.longitude]).toEqual([0, 0])],
    ['a timestamp with a fraction of a millisecond', { timestamp: T0 + 0.6 }, (a) => expect(a.timestamp).toBe(T0 + 1)],
    [
      'texts and a stream id holding lone surrogates',
      {
        samplingPointInfo: { ...info, site: 'Pisciarelli \ud800', note: '\udfff😀' },
        deviceName: 'TARN\ud83d',
        dimensions: [{ uniqueId: '53a4\udc00', name: 'CO\ud8002', unit: 'ppm', varType: 1 }],
      },
      (a) => {
        expect([a.site, a.note, a.deviceName]).toEqual(['Pisciarelli \ufffd', '\ufffd😀', 'TARN\ufffd']);
        expect(a.dimensions[0]).toMatchObject({ id: '53a4\ufffd', name: 'CO\ufffd2' });
        expect(a.data['53a4\ufffd']).toHaveLength(4);
      },
    ],
  ])('%s', async (_, overrides, check) => {
    freshStorage();
    expect(await saveMigratedAcquisitions([legacyRecord(overrides)])).toEqual({ saved: 1, failed: 0 });
    const [{ id }] = await listAcquisitions();
    const { id: _id, ...moved } = (await db.getAcquisition(id))!;
    check(moved);
    const downloads = catchDownloads();
    await exportAcquisitions([{ id }], 'moved');
    freshStorage();
    expect(await importBackupBytes(await downloads[0].bytes())).toEqual({ acquisitions: 1, campaigns: 0 });
    const [back] = await listAcquisitions();
    const { id: _backId, ...restored } = (await db.getAcquisition(back.id))!;
    expect(JSON.stringify(restored)).toBe(JSON.stringify(moved));
    expect(restored).toStrictEqual(moved);
  });

  test.each([NaN, Infinity, 1e20, -1, Date.UTC(2100, 0, 1), '2024-04-02' as never])('a timestamp of %s is no time: the record is not moved', async (timestamp) => {
    freshStorage();
    expect(await saveMigratedAcquisitions([legacyRecord({ timestamp })])).toEqual({ saved: 0, failed: 1 });
    expect(await listAcquisitions()).toEqual([]);
  });
});

describe('the one-time migration', () => {
  test('records missing optional fields all migrate, with the columns\' defaults, in one image write', async () => {
    freshStorage();
    await writeLegacyDb([
      legacyRecord(),
      { timestamp: T0 + 1000 },
      legacyRecord({ timestamp: T0 + 2000, samplingPointInfo: { site: 'Agnano' }, acTemperatures: undefined, deviceName: undefined }),
    ]);
    await getDb();
    const puts = countPuts();
    await runLegacyMigration();
    const saved = await listAcquisitions();
    expect(saved).toHaveLength(3);
    expect(saved[2].data['53a4'][1]).toEqual({ t: 12.3, v: 410 });
    expect(saved[1]).toMatchObject({ site: '', samplingPoint: '', note: '', latitude: 0, longitude: 0, elevation: 0, deviceName: '', acHeight: 0, dimensions: [], data: {}, acTemperatures: [], acPressures: [] });
    expect(saved[0]).toMatchObject({ site: 'Agnano', deviceName: '', acTemperatures: [], acPressures: [1009.8] });
    expect(puts.count).toBe(1);
    expect(localStorage.getItem(MIGRATION_FLAG_KEY)).toBe('done');
  });

  test('a record that cannot be moved is named in the log and left for the next start; the others move once', async () => {
    freshStorage();
    await writeLegacyDb([legacyRecord(), legacyRecord({ timestamp: undefined as unknown as number })]);
    await runLegacyMigration();
    expect((await listAcquisitions()).map((a) => a.site)).toEqual(['Pisciarelli']);
    expect(console.error).toHaveBeenCalledWith('[migration] failed to save record:', '#2 (timestamp undefined)', expect.anything());
    expect(isMigrationDone()).toBe(false);

    await runLegacyMigration();
    expect(await listAcquisitions()).toHaveLength(1);
    expect(isMigrationDone()).toBe(false);
  });

  test('without a legacy database none is created and the flag is set', async () => {
    freshStorage();
    await runLegacyMigration();
    expect((await indexedDB.databases()).map((d) => d.name)).not.toContain('acquisitions');
    expect(isMigrationDone()).toBe(true);
  });

  test.each([
    ['the engine cannot load', () => freshStorage(() => Promise.reject(new Error('no wasm')))],
    [
      'the legacy read fails',
      () => {
        freshStorage();
        vi.spyOn(IDBObjectStore.prototype, 'getAll').mockImplementation(() => {
          throw new DOMException('read failure', 'UnknownError');
        });
      },
    ],
    [
      'the migrated records cannot be stored',
      () => {
        freshStorage();
        const puts = countPuts();
        puts.failNext(2);
      },
    ],
  ])('when %s the flag stays unset and the error is logged', async (_, arrange) => {
    arrange();
    await writeLegacyDb([legacyRecord()]);
    await runLegacyMigration();
    expect(isMigrationDone()).toBe(false);
    expect(console.error).toHaveBeenCalledWith('[migration] web migration failed:', expect.anything());
  });

  test('records whose image cannot be stored are undone in memory, so the next start migrates them once', async () => {
    freshStorage();
    await writeLegacyDb([legacyRecord(), legacyRecord({ timestamp: T0 + 1 })]);
    await getDb();
    const puts = countPuts();
    puts.failNext();
    await runLegacyMigration();
    expect(isMigrationDone()).toBe(false);
    expect(await listAcquisitions()).toEqual([]);
    await runLegacyMigration();
    expect(isMigrationDone()).toBe(true);
    expect(await listAcquisitions()).toHaveLength(2);
  });

  test('calls made while the migration runs join it instead of migrating twice', async () => {
    freshStorage();
    await writeLegacyDb([legacyRecord()]);
    await Promise.all([runLegacyMigration(), runLegacyMigration()]);
    expect(await listAcquisitions()).toHaveLength(1);
  });
});

describe('a record an earlier run moved is found as that run stored it and never moved again', () => {
  // A record no build can move: the migration stays unfinished and runs again at every start.
  const unmovable = legacyRecord({ timestamp: undefined as unknown as number });
  const info = legacyRecord().samplingPointInfo!;
  const fractional = legacyRecord({ timestamp: T0 + 0.4 });
  const surrogates = legacyRecord({ samplingPointInfo: { ...info, site: 'Pisciarelli \ud800' }, deviceName: 'TARN\udc07' });
  const both = legacyRecord({
    timestamp: T0 + 0.6,
    samplingPointInfo: { ...info, site: 'Agnano \udbff' },
    deviceName: '\ud83dTARN',
  });

  /** The row the build before this one stored: the start and the texts exactly as the record held them. */
  async function storedByBuildBefore(record: LegacyAcquisition): Promise<number> {
    const { site, samplingPoint } = record.samplingPointInfo!;
    const held = acquisition({
      timestamp: record.timestamp,
      site: site!,
      samplingPoint: String(samplingPoint),
      deviceName: record.deviceName!,
    });
    return db.insertAcquisition(await getDb(), held);
  }
  /** Review's save: the row read and written back under its own id. */
  async function savedAgainInReview(id: number): Promise<void> {
    const { id: _id, ...read } = (await db.getAcquisition(id))!;
    await db.updateAcquisition(id, read);
  }
  const deleteAll = async () => db.bulkDeleteAcquisitions((await listAcquisitions()).map((a) => a.id));
  const thisBuild = () => runLegacyMigration();

  test.each<[string, LegacyAcquisition, () => Promise<unknown>, number]>([
    ['never moved: moved once', both, async () => {}, 1],
    ['moved by this build', both, thisBuild, 1],
    ['moved by this build, then deleted by the operator', both, async () => (await thisBuild(), deleteAll()), 0],
    ['moved by the build before, its start holding a fraction of a millisecond', fractional, () => storedByBuildBefore(fractional), 1],
    ['moved by the build before, its texts holding lone surrogates', surrogates, () => storedByBuildBefore(surrogates), 1],
    ['moved by the build before, then saved again in Review', both, async () => savedAgainInReview(await storedByBuildBefore(both)), 1],
    [
      'moved by the build before, found by this build, then deleted',
      both,
      async () => (await storedByBuildBefore(both), await thisBuild(), deleteAll()),
      0,
    ],
    [
      'moved by this build, its note of moved records unreadable: the row still tells',
      both,
      async () => (await thisBuild(), localStorage.setItem(MOVED_NOTE_KEY, '{"not": "a list"')),
      1,
    ],
  ])('%s', async (_, record, earlierRuns, kept) => {
    freshStorage();
    await writeLegacyDb([unmovable, record]);
    await earlierRuns();
    for (let start = 1; start <= 2; start++) {
      await runLegacyMigration();
      expect(await listAcquisitions(), `after start ${start}`).toHaveLength(kept);
      expect(isMigrationDone()).toBe(false);
    }
  });

  test('a record the build before moved with its start held as text counts as moved: the migration finishes', async () => {
    freshStorage();
    const textStart = legacyRecord({ timestamp: String(T0) as never });
    await writeLegacyDb([textStart]);
    await storedByBuildBefore(textStart);
    await runLegacyMigration();
    expect(await listAcquisitions()).toHaveLength(1);
    expect(isMigrationDone()).toBe(true);
    expect(localStorage.getItem(MOVED_NOTE_KEY)).toBeNull();
  });
});

describe('MigrationGate', () => {
  test('shows only its indicator while it works, then the application', async () => {
    const engine = deferred<Awaited<ReturnType<typeof nodeEngine>>>();
    freshStorage(() => engine.promise);
    await writeLegacyDb([legacyRecord()]);
    render(
      <MigrationGate>
        <p>application</p>
      </MigrationGate>,
    );
    await act(async () => {
      await new Promise((r) => setTimeout(r, 20));
    });
    expect(screen.getByTestId('migration-indicator')).toBeTruthy();
    expect(screen.queryByText('application')).toBeNull();
    engine.resolve(await nodeEngine());
    expect(await screen.findByText('application')).toBeTruthy();
    expect(screen.queryByTestId('migration-indicator')).toBeNull();
    expect(screen.queryByRole('alert')).toBeNull();
    expect(await listAcquisitions()).toHaveLength(1);
  });

  test('an engine that cannot load still lets the application through, with the flag unset', async () => {
    freshStorage(() => Promise.reject(new Error('no wasm')));
    await writeLegacyDb([legacyRecord()]);
    render(
      <MigrationGate>
        <p>application</p>
      </MigrationGate>,
    );
    expect(await screen.findByText('application')).toBeTruthy();
    expect(isMigrationDone()).toBe(false);
  });

  test.each([
    ['a stored value that is not bytes', 'not bytes'],
    ['an image SQLite refuses', new TextEncoder().encode('a season of work, but not a database'.repeat(50))],
  ])('%s shows the banner above the application and stays stored as it was', async (_, stored) => {
    const idb = freshStorage();
    await storeImage(idb, stored);
    localStorage.setItem(MIGRATION_FLAG_KEY, 'done');
    render(
      <MigrationGate>
        <p>application</p>
      </MigrationGate>,
    );
    expect(await screen.findByText('application')).toBeTruthy();
    expect((await screen.findByRole('alert')).textContent).toBe('archive.readFailed');
    expect(await storedImage(idb)).toEqual(stored);
  });
});
