import type { Dimension, DimensionKind, NewAcquisition, Regression, Sample } from '@/lib/types';
import { insertAcquisition } from './acquisitions';
import { getDb } from './database';
import { NotStoredError } from './errors';
import type { Db } from './handle';

export const LEGACY_DB_NAME = 'acquisitions';
export const LEGACY_STORE = 'acquisitions';
export const MIGRATION_FLAG_KEY = '@sluice/migration_legacy_v1';
const MIGRATION_FLAG_DONE = 'done';

/** A record of the earlier version's storage; streams are aligned by position across the lists. */
export interface LegacyAcquisition {
  timestamp: number;
  deviceName?: string;
  acHeight?: number;
  acTemperatures?: number[];
  acPressures?: number[];
  samplingPointInfo?: {
    site?: string;
    samplingPoint?: string | number;
    note?: string;
    latitude?: number;
    longitude?: number;
    elevation?: number;
  };
  dimensions?: { uniqueId: string; name: string; unit: string; varType: number }[];
  /** per stream, [date-time, value] pairs */
  data?: [string | number, number][][];
  /** per stream, a list whose first element is the fit */
  regressions?: ({ slope?: number | null; intercept: number; r2: number; numPoints: number } | null)[][];
  /** per stream, sample indices */
  rangeStart?: (number | null)[];
  rangeEnd?: (number | null)[];
}

/** The flag reads "done"; a storage that cannot be read also counts as done, so the migration never repeats. */
export function isMigrationDone(): boolean {
  try {
    return localStorage.getItem(MIGRATION_FLAG_KEY) === MIGRATION_FLAG_DONE;
  } catch {
    return true;
  }
}

export function markMigrationDone(): void {
  localStorage.setItem(MIGRATION_FLAG_KEY, MIGRATION_FLAG_DONE);
}

/**
 * Every record of the legacy store. A missing database or store gives an empty list (and the database is not
 * created: the open that would create it is aborted). Any other failure rejects.
 */
export function readLegacyAcquisitions(factory: IDBFactory = globalThis.indexedDB): Promise<LegacyAcquisition[]> {
  return new Promise((resolve, reject) => {
    let missing = false;
    const req = factory.open(LEGACY_DB_NAME);
    req.onupgradeneeded = () => {
      missing = true;
      req.transaction?.abort();
    };
    req.onerror = (event) => {
      if (missing) {
        event.preventDefault();
        resolve([]);
      } else reject(req.error ?? new Error('the legacy database could not be opened'));
    };
    req.onsuccess = () => {
      const idb = req.result;
      const finish = (outcome: () => void) => {
        idb.close();
        outcome();
      };
      try {
        if (!idb.objectStoreNames.contains(LEGACY_STORE)) return finish(() => resolve([]));
        const all = idb.transaction(LEGACY_STORE, 'readonly').objectStore(LEGACY_STORE).getAll();
        all.onsuccess = () => finish(() => resolve(all.result as LegacyAcquisition[]));
        all.onerror = () => finish(() => reject(all.error ?? new Error('the legacy records could not be read')));
      } catch (error) {
        finish(() => reject(error));
      }
    };
  });
}

const KINDS: Record<number, DimensionKind> = { 1: 'flux', 2: 'rec' };

/** Seconds from the record's start, rounded to one decimal. */
function sampleTime(dateTime: string | number, timestamp: number): number {
  return Math.round((new Date(dateTime).getTime() - timestamp) / 100) / 10;
}

export function transformLegacyAcquisition(rec: LegacyAcquisition): NewAcquisition {
  const info = rec.samplingPointInfo ?? {};
  const dimensions: Dimension[] = [];
  const data: Record<string, Sample[]> = {};
  const regressions: Record<string, Regression | null> = {};
  const rangeStart: Record<string, number | null> = {};
  const rangeEnd: Record<string, number | null> = {};

  (rec.dimensions ?? []).forEach((dim, i) => {
    const id = dim.uniqueId;
    dimensions.push({ id, name: dim.name, unit: dim.unit, kind: KINDS[dim.varType] ?? 'sng' });
    const samples = (rec.data?.[i] ?? []).map(([dateTime, v]) => ({ t: sampleTime(dateTime, rec.timestamp), v }));
    data[id] = samples;
    const startIndex = rec.rangeStart?.[i] ?? 0;
    const endIndex = rec.rangeEnd?.[i] ?? samples.length - 1;
    rangeStart[id] = samples[startIndex]?.t ?? null;
    rangeEnd[id] = samples[endIndex]?.t ?? null;
    const fit = rec.regressions?.[i]?.[0];
    regressions[id] =
      fit && fit.slope != null
        ? { slope: fit.slope, intercept: fit.intercept, r2: fit.r2, numPoints: fit.numPoints }
        : null;
  });

  return {
    timestamp: rec.timestamp,
    site: info.site as string,
    samplingPoint: info.samplingPoint == null ? '' : String(info.samplingPoint),
    note: info.note ?? '',
    latitude: info.latitude as number,
    longitude: info.longitude as number,
    elevation: info.elevation as number,
    deviceName: rec.deviceName as string,
    acHeight: rec.acHeight as number,
    dimensions,
    data,
    gpsPoints: [],
    regressions,
    rangeStart,
    rangeEnd,
    acTemperatures: rec.acTemperatures as number[],
    acPressures: rec.acPressures as number[],
    geoStats: null,
    campaignId: null,
    etrexFix: null,
  };
}

/**
 * Saves the legacy records in one transaction, written to storage once. A record that cannot be transformed
 * or inserted is logged and skipped. Gives the number saved. When the image cannot be stored, the migrated
 * rows are taken out of memory again before the failure is passed on: the flag stays unset, and a later
 * save must not store rows that the next start would migrate a second time.
 */
export async function saveMigratedAcquisitions(records: LegacyAcquisition[]): Promise<number> {
  const db = await getDb();
  const ids: number[] = [];
  try {
    await db.withTransactionAsync(async (tx) => {
      for (const record of records) {
        try {
          ids.push(await insertAcquisition(tx, transformLegacyAcquisition(record)));
        } catch (error) {
          console.error('[migration] failed to save record:', error);
        }
      }
    });
  } catch (error) {
    if (error instanceof NotStoredError && ids.length > 0) await withdraw(db, ids);
    throw error;
  }
  return ids.length;
}

async function withdraw(db: Db, ids: number[]): Promise<void> {
  try {
    await db.withTransactionAsync(async (tx) => {
      for (const id of ids) await tx.runAsync('DELETE FROM acquisitions WHERE id = ?', id);
    });
  } catch (error) {
    // The stored image never held these rows; only memory had to match it again.
    if (!(error instanceof NotStoredError)) throw error;
  }
}

let running: Promise<void> | null = null;

/**
 * The one-time migration. The flag is set once the records are committed and stored, or when there is
 * nothing to migrate; a failure to load the engine, read the legacy store or write leaves it unset, so the
 * next start tries again. Calls made while it runs join the run under way.
 */
export function runLegacyMigration(): Promise<void> {
  running ??= (async () => {
    if (isMigrationDone()) return;
    try {
      const records = await readLegacyAcquisitions();
      if (records.length > 0) await saveMigratedAcquisitions(records);
      markMigrationDone();
    } catch (error) {
      console.error('[migration] web migration failed:', error);
    }
  })().finally(() => {
    running = null;
  });
  return running;
}
