import type { Dimension, DimensionKind, NewAcquisition, Regression, Sample } from '@/lib/types';
import { asUnicodeText, isFiniteNumber, isLatitude, isLongitude, isTime } from '@/lib/export/backupRecords';
import { textKeyed } from '../keyed/textKeyed';
import { insertAcquisition } from './acquisitions';
import { getDb } from './database';
import { archiveHolds, heldText, identityText, legacyIdentity, readMovedNote, removeMovedNote, writeMovedNote } from './legacyMoved';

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

const KINDS: ReadonlyMap<unknown, DimensionKind> = new Map([[1, 'flux'], [2, 'rec']]);

// Every value below is one a backup of the moved record carries back: the migration holds its output to the
// backup reader's own checks, so a record it moves can always be exported and imported again.

/** A number the record may lack or hold as garbage: the column's default then. */
const num = (v: unknown, fallback = 0): number => (isFiniteNumber(v) ? v : fallback);
const text = (v: unknown): string => asUnicodeText(heldText(v));
const numbers = (v: unknown): number[] => (Array.isArray(v) ? v.filter(isFiniteNumber) : []);

/** The record's start in whole milliseconds; a record whose start is no such time cannot be moved. */
function recordStart(timestamp: unknown): number {
  const ms = typeof timestamp === 'number' ? Math.round(timestamp) : NaN;
  if (!isTime(ms)) throw new Error(`the record's timestamp ${String(timestamp)} is not a time`);
  return ms;
}

/** Seconds from the record's start, rounded to one decimal; NaN for a date-time that does not parse. */
function sampleTime(dateTime: unknown, start: number): number {
  if (typeof dateTime !== 'string' && typeof dateTime !== 'number') return NaN;
  return Math.round((new Date(dateTime).getTime() - start) / 100) / 10;
}

/** A stored fit: a line whose slope, intercept and r² are numbers; anything else is no fit. */
function legacyFit(fit: unknown): Regression | null {
  if (typeof fit !== 'object' || fit === null) return null;
  const { slope, intercept, r2, numPoints } = fit as Record<string, unknown>;
  if (!isFiniteNumber(slope) || !isFiniteNumber(intercept) || !isFiniteNumber(r2)) return null;
  return { slope, intercept, r2, numPoints: num(numPoints) };
}

/**
 * A legacy record as an `Acquisition`. Fields the record lacks take the column's default (0, '', empty lists),
 * so an older or partial record still moves; only a record without a usable `timestamp` cannot. A sample whose
 * time does not parse or whose value is not a number is left out, as a live reading that is not a number is;
 * a position that is not a real latitude and longitude is no position (0, 0).
 */
export function transformLegacyAcquisition(rec: LegacyAcquisition): NewAcquisition {
  const start = recordStart(rec.timestamp);
  const info = rec.samplingPointInfo ?? {};
  const dimensions: Dimension[] = [];
  // Keyed by the stream ids the old records hold, whatever they are.
  const data = textKeyed<Sample[]>();
  const regressions = textKeyed<Regression | null>();
  const rangeStart = textKeyed<number | null>();
  const rangeEnd = textKeyed<number | null>();

  (rec.dimensions ?? []).forEach((dim, i) => {
    const id = text(dim.uniqueId);
    dimensions.push({ id, name: text(dim.name), unit: text(dim.unit), kind: KINDS.get(dim.varType) ?? 'sng' });
    const pairs: unknown[] = Array.isArray(rec.data?.[i]) ? rec.data[i] : [];
    // The stored range indices count the legacy list, so each entry keeps its place here.
    const times = pairs.map((pair) => (Array.isArray(pair) ? sampleTime(pair[0], start) : NaN));
    const samples: Sample[] = [];
    pairs.forEach((pair, k) => {
      const v = (pair as unknown[] | undefined)?.[1];
      if (Number.isFinite(times[k]) && isFiniteNumber(v)) samples.push({ t: times[k], v });
    });
    data[id] = samples;
    const timeAt = (index: number | null | undefined, otherwise: Sample | undefined): number | null => {
      if (index == null) return otherwise?.t ?? null;
      const t = times[index];
      return t !== undefined && Number.isFinite(t) ? t : null;
    };
    rangeStart[id] = timeAt(rec.rangeStart?.[i], samples[0]);
    rangeEnd[id] = timeAt(rec.rangeEnd?.[i], samples[samples.length - 1]);
    regressions[id] = legacyFit(rec.regressions?.[i]?.[0]);
  });

  const placed = isLatitude(info.latitude) && isLongitude(info.longitude);
  return {
    timestamp: start,
    site: text(info.site),
    samplingPoint: text(info.samplingPoint),
    note: text(info.note),
    latitude: placed ? info.latitude! : 0,
    longitude: placed ? info.longitude! : 0,
    elevation: num(info.elevation),
    deviceName: text(rec.deviceName),
    acHeight: num(rec.acHeight),
    dimensions,
    data,
    gpsPoints: [],
    regressions,
    rangeStart,
    rangeEnd,
    acTemperatures: numbers(rec.acTemperatures),
    acPressures: numbers(rec.acPressures),
    geoStats: null,
    campaignId: null,
    etrexFix: null,
  };
}

/** How a record is named in the log: its place in the legacy store and its time. */
function recordName(index: number, record: LegacyAcquisition): string {
  return `#${index + 1} (timestamp ${String(record?.timestamp)})`;
}

export interface MigrationOutcome {
  saved: number;
  /** records that could not be moved; they stay in the legacy store for the next start */
  failed: number;
}

/**
 * Saves the legacy records in one transaction, stored once. A record that cannot be moved is logged by name
 * and left where it is. A record an earlier, partial run moved (same start, site, sampling point and
 * instrument) is not moved again, also after its row was deleted: the note of moved records names it, or its
 * row is found in any form a run stored it in, looked for by what the record holds rather than by what this
 * build makes of it. The note is written once the rows it names are stored. When the image cannot be stored,
 * the whole transaction is undone in memory (the storage layer's rule) and the failure passed on.
 */
export async function saveMigratedAcquisitions(records: LegacyAcquisition[]): Promise<MigrationOutcome> {
  const db = await getDb();
  const noted = readMovedNote();
  const moved = new Set(noted);
  const outcome = await db.withTransactionAsync(async (tx) => {
    const counts: MigrationOutcome = { saved: 0, failed: 0 };
    for (const [index, record] of records.entries()) {
      try {
        const identity = legacyIdentity(record);
        const name = identityText(identity);
        if (!noted.has(name) && !(await archiveHolds(tx, identity))) {
          await insertAcquisition(tx, transformLegacyAcquisition(record));
          counts.saved++;
        }
        moved.add(name);
      } catch (error) {
        counts.failed++;
        console.error('[migration] failed to save record:', recordName(index, record), error);
      }
    }
    return counts;
  });
  if (moved.size > noted.size) writeMovedNote(moved);
  return outcome;
}

let running: Promise<void> | null = null;

/**
 * The one-time migration. The flag is set once every record is committed and stored, or when there is
 * nothing to migrate; a record that could not be moved, or a failure to load the engine, read the legacy store
 * or write, leaves it unset, so the next start tries again. Calls made while it runs join the run under way.
 */
export function runLegacyMigration(): Promise<void> {
  running ??= (async () => {
    if (isMigrationDone()) return;
    try {
      const records = await readLegacyAcquisitions();
      const { failed } = records.length > 0 ? await saveMigratedAcquisitions(records) : { failed: 0 };
      if (failed === 0) {
        markMigrationDone();
        removeMovedNote();
      }
    } catch (error) {
      console.error('[migration] web migration failed:', error);
    }
  })().finally(() => {
    running = null;
  });
  return running;
}
