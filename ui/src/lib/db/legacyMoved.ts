// Which legacy records an earlier run of the migration already moved. A run that leaves a record it cannot
// move runs again at the next start; every record it did move must then be known as moved, in whatever form
// the run stored it, and also after the operator deleted its row.
import { asUnicodeText } from '@/lib/export/backupRecords';
import type { SqlParam, SqlRunner } from './handle';

/** The records moved so far, while the migration is unfinished; removed once it is done. */
export const MOVED_NOTE_KEY = '@sluice/migration_legacy_v1.moved';

/** A legacy text as the record holds it, lone surrogates and all: what the build before this one stored. */
export const heldText = (v: unknown): string => (v == null ? '' : String(v));

/** What names a legacy record: its start and three texts, exactly as the record holds them. */
export interface LegacyIdentity {
  start: unknown;
  site: string;
  samplingPoint: string;
  deviceName: string;
}

interface HeldRecord {
  timestamp?: unknown;
  deviceName?: unknown;
  samplingPointInfo?: { site?: unknown; samplingPoint?: unknown };
}

export function legacyIdentity(record: HeldRecord): LegacyIdentity {
  const info = record.samplingPointInfo ?? {};
  return {
    start: record.timestamp,
    site: heldText(info.site),
    samplingPoint: heldText(info.samplingPoint),
    deviceName: heldText(record.deviceName),
  };
}

/** The identity as one text, for the note (JSON keeps lone surrogates as escapes). */
export function identityText(id: LegacyIdentity): string {
  const start = typeof id.start === 'number' || typeof id.start === 'string' ? id.start : null;
  return JSON.stringify([start, id.site, id.samplingPoint, id.deviceName]);
}

const distinct = <T>(values: T[]): T[] => [...new Set(values)];

/**
 * The starts a run may have stored: as the record holds it (the build before this one, which also took a
 * start written as text), and rounded to whole milliseconds (this build).
 */
function storedStarts(start: unknown): SqlParam[] {
  if (typeof start === 'string') return [start];
  if (typeof start !== 'number' || Number.isNaN(start)) return [];
  return distinct([start, Math.round(start)]);
}

/**
 * The forms a run may have stored a text in: as held (the build before this one), repaired (this build), and
 * as the engine reads the held text back, which a row written again after it was read holds (Review's save).
 * They differ only for a text with lone surrogates.
 */
async function storedTexts(db: SqlRunner, held: string): Promise<string[]> {
  const repaired = asUnicodeText(held);
  if (repaired === held) return [held];
  const readBack = await db.getFirstAsync<{ text: string }>('SELECT ? AS text', held);
  return distinct([held, repaired, ...(readBack ? [readBack.text] : [])]);
}

const placeholders = (values: readonly unknown[]) => values.map(() => '?').join(', ');

/** True when the archive holds a row of the record in any form a run may have stored it. */
export async function archiveHolds(db: SqlRunner, id: LegacyIdentity): Promise<boolean> {
  const starts = storedStarts(id.start);
  if (starts.length === 0) return false;
  const sites = await storedTexts(db, id.site);
  const points = await storedTexts(db, id.samplingPoint);
  const devices = await storedTexts(db, id.deviceName);
  const row = await db.getFirstAsync(
    `SELECT 1 AS found FROM acquisitions WHERE timestamp IN (${placeholders(starts)}) AND site IN (${placeholders(sites)})` +
      ` AND sampling_point IN (${placeholders(points)}) AND device_name IN (${placeholders(devices)}) LIMIT 1`,
    [...starts, ...sites, ...points, ...devices],
  );
  return row !== null;
}

/**
 * The identities noted as moved. A note that cannot be read counts as empty: the archive still tells the
 * records whose rows are there.
 */
export function readMovedNote(): Set<string> {
  try {
    const value: unknown = JSON.parse(localStorage.getItem(MOVED_NOTE_KEY) ?? '[]');
    if (Array.isArray(value)) return new Set(value.filter((v): v is string => typeof v === 'string'));
    console.error('[migration] the note of moved records is not a list; only the archive tells them');
  } catch (error) {
    console.error('[migration] the note of moved records could not be read; only the archive tells them:', error);
  }
  return new Set();
}

/** Notes the identities as moved; called once the rows they name are stored. */
export function writeMovedNote(moved: ReadonlySet<string>): void {
  try {
    localStorage.setItem(MOVED_NOTE_KEY, JSON.stringify([...moved]));
  } catch (error) {
    console.error('[migration] the note of moved records could not be written; only the archive tells them:', error);
  }
}

export function removeMovedNote(): void {
  try {
    localStorage.removeItem(MOVED_NOTE_KEY);
  } catch (error) {
    console.error('[migration] the note of moved records could not be removed:', error);
  }
}
