import type {
  Acquisition,
  AcquisitionSummary,
  Dimension,
  DimensionKind,
  NewAcquisition,
  TrackFix,
  TrackPoint,
} from '@/lib/types';
import { DEFAULT_CORRELATION_WINDOW_MS } from '@/lib/track/correlate';
import { parseTextKeyed } from '../keyed/textKeyed';
import { getDb } from './database';
import type { SqlParam, SqlRunner } from './handle';
import { nextLocalMidnight, startOfLocalDay } from './localDay';

export interface AcquisitionFilter {
  site?: string | null;
  /** the start of a local day (ms), as `listDays` gives it */
  date?: number | null;
  campaignId?: string | null;
}

/** Finds the position of one moment in a track (the track-import module provides it). */
export type CorrelateFix = (track: TrackPoint[], tMs: number, windowMs: number) => TrackFix;

/** The twenty columns other than `id`, in the order `acquisitionValues` gives them. */
const COLUMNS = [
  'timestamp',
  'site',
  'sampling_point',
  'note',
  'latitude',
  'longitude',
  'elevation',
  'device_name',
  'ac_height',
  'dimensions',
  'data',
  'gps_points',
  'regressions',
  'range_start',
  'range_end',
  'ac_temperatures',
  'ac_pressures',
  'geo_stats',
  'campaign_id',
  'etrex_fix',
] as const;

/** The columns a listing reads: all but the samples and the recorded positions. */
const SUMMARY_COLUMNS = ['id', ...COLUMNS.filter((c) => c !== 'data' && c !== 'gps_points')].join(', ');

const INSERT_SQL = `INSERT INTO acquisitions (${COLUMNS.join(', ')}) VALUES (${COLUMNS.map(() => '?').join(', ')})`;
const UPDATE_SQL = `UPDATE acquisitions SET ${COLUMNS.map((c) => `${c} = ?`).join(', ')} WHERE id = ?`;

interface AcquisitionRow {
  id: number;
  timestamp: number;
  site: string;
  sampling_point: string;
  note: string;
  latitude: number;
  longitude: number;
  elevation: number;
  device_name: string;
  ac_height: number;
  dimensions: string;
  data: string;
  gps_points: string;
  regressions: string;
  range_start: string;
  range_end: string;
  ac_temperatures: string;
  ac_pressures: string;
  geo_stats: string | null;
  campaign_id: string | null;
  etrex_fix: string | null;
}

const jsonOrNull = (value: unknown): string | null => (value == null ? null : JSON.stringify(value));

function acquisitionValues(a: NewAcquisition): SqlParam[] {
  return [
    a.timestamp,
    a.site,
    a.samplingPoint,
    a.note,
    a.latitude,
    a.longitude,
    a.elevation,
    a.deviceName,
    a.acHeight,
    JSON.stringify(a.dimensions),
    JSON.stringify(a.data),
    JSON.stringify(a.gpsPoints),
    JSON.stringify(a.regressions),
    JSON.stringify(a.rangeStart),
    JSON.stringify(a.rangeEnd),
    JSON.stringify(a.acTemperatures),
    JSON.stringify(a.acPressures),
    jsonOrNull(a.geoStats),
    a.campaignId ?? null,
    jsonOrNull(a.etrexFix),
  ];
}

/** Kinds written by earlier versions of the application. */
const OLD_KINDS: ReadonlyMap<string, DimensionKind> = new Map([['gas', 'flux'], ['env', 'rec']]);

function readDimensions(text: string): Dimension[] {
  return (JSON.parse(text) as Dimension[]).map((d) => {
    const kind = OLD_KINDS.get(d.kind);
    return kind ? { ...d, kind } : d;
  });
}

type SummaryRow = Omit<AcquisitionRow, 'data' | 'gps_points'>;

function rowToSummary(row: SummaryRow): AcquisitionSummary {
  return {
    id: row.id,
    timestamp: row.timestamp,
    site: row.site,
    samplingPoint: row.sampling_point,
    note: row.note,
    latitude: row.latitude,
    longitude: row.longitude,
    elevation: row.elevation,
    deviceName: row.device_name,
    acHeight: row.ac_height,
    dimensions: readDimensions(row.dimensions),
    regressions: parseTextKeyed(row.regressions),
    rangeStart: parseTextKeyed(row.range_start),
    rangeEnd: parseTextKeyed(row.range_end),
    acTemperatures: JSON.parse(row.ac_temperatures),
    acPressures: JSON.parse(row.ac_pressures),
    geoStats: row.geo_stats === null ? null : JSON.parse(row.geo_stats),
    campaignId: row.campaign_id,
    etrexFix: row.etrex_fix === null ? null : JSON.parse(row.etrex_fix),
  };
}

function rowToAcquisition(row: AcquisitionRow): Acquisition {
  return { ...rowToSummary(row), data: parseTextKeyed(row.data), gpsPoints: JSON.parse(row.gps_points) };
}

/** Inserts one acquisition through any runner (the database or a transaction); its `id` is ignored. */
export async function insertAcquisition(db: SqlRunner, a: NewAcquisition): Promise<number> {
  return (await db.runAsync(INSERT_SQL, acquisitionValues(a))).lastInsertRowId;
}

/** Saves a new acquisition and gives its id once it is stored. */
export async function saveAcquisition(a: NewAcquisition): Promise<number> {
  return insertAcquisition(await getDb(), a);
}

export async function bulkSaveAcquisitions(list: NewAcquisition[]): Promise<void> {
  if (list.length === 0) return;
  const db = await getDb();
  await db.withTransactionAsync(async (tx) => {
    for (const a of list) await insertAcquisition(tx, a);
  });
}

export async function getAcquisition(id: number): Promise<Acquisition | null> {
  const db = await getDb();
  const row = await db.getFirstAsync<AcquisitionRow>('SELECT * FROM acquisitions WHERE id = ?', id);
  return row ? rowToAcquisition(row) : null;
}

function filterClause(filter: AcquisitionFilter = {}): { where: string; params: SqlParam[] } {
  const conditions: string[] = [];
  const params: SqlParam[] = [];
  if (filter.site != null) {
    conditions.push('site = ?');
    params.push(filter.site);
  }
  if (filter.date != null) {
    conditions.push('timestamp >= ? AND timestamp < ?');
    params.push(filter.date, nextLocalMidnight(filter.date));
  }
  if (filter.campaignId != null) {
    conditions.push('campaign_id = ?');
    params.push(filter.campaignId);
  }
  return { where: conditions.length ? `WHERE ${conditions.join(' AND ')}` : '', params };
}

const LIST_ORDER = 'ORDER BY timestamp DESC, site ASC';

/**
 * The acquisitions assigned to a campaign, newest first, then by site, without their samples and positions:
 * a season's campaigns hold hundreds of thousands of samples that no campaign view reads.
 */
export async function listCampaignAcquisitions(): Promise<AcquisitionSummary[]> {
  const db = await getDb();
  const rows = await db.getAllAsync<SummaryRow>(
    `SELECT ${SUMMARY_COLUMNS} FROM acquisitions WHERE campaign_id IS NOT NULL ${LIST_ORDER}`,
  );
  return rows.map(rowToSummary);
}

/** The acquisitions matching every given part of the filter, newest first, then by site. */
export async function listAcquisitions(filter?: AcquisitionFilter): Promise<Acquisition[]> {
  const db = await getDb();
  const { where, params } = filterClause(filter);
  const rows = await db.getAllAsync<AcquisitionRow>(`SELECT * FROM acquisitions ${where} ${LIST_ORDER}`, params);
  return rows.map(rowToAcquisition);
}

/**
 * The same rows as `listAcquisitions`, in the same order, without their samples and positions: what the
 * Archive's list and the campaign views show. A season's samples are most of the archive; a list never reads them.
 */
export async function listAcquisitionSummaries(filter?: AcquisitionFilter): Promise<AcquisitionSummary[]> {
  const db = await getDb();
  const { where, params } = filterClause(filter);
  const rows = await db.getAllAsync<SummaryRow>(`SELECT ${SUMMARY_COLUMNS} FROM acquisitions ${where} ${LIST_ORDER}`, params);
  return rows.map(rowToSummary);
}

/** The whole records of the given ids, in the order given; ids without a row are left out. */
export async function getAcquisitions(ids: readonly number[]): Promise<Acquisition[]> {
  const found = await Promise.all(ids.map((id) => getAcquisition(id)));
  return found.filter((a): a is Acquisition => a !== null);
}

export async function updateAcquisition(id: number, a: NewAcquisition): Promise<void> {
  const db = await getDb();
  await db.runAsync(UPDATE_SQL, [...acquisitionValues(a), id]);
}

/** Sets (or with null, clears) the campaign of each listed acquisition. */
export async function assignAcquisitionsToCampaign(ids: number[], campaignId: string | null): Promise<void> {
  if (ids.length === 0) return;
  const db = await getDb();
  await db.withTransactionAsync(async (tx) => {
    for (const id of ids) await tx.runAsync('UPDATE acquisitions SET campaign_id = ? WHERE id = ?', campaignId, id);
  });
}

export async function clearCampaignAssignments(campaignId: string): Promise<void> {
  const db = await getDb();
  await db.runAsync('UPDATE acquisitions SET campaign_id = NULL WHERE campaign_id = ?', campaignId);
}

export async function bulkDeleteAcquisitions(ids: number[]): Promise<void> {
  if (ids.length === 0) return;
  const db = await getDb();
  await db.withTransactionAsync(async (tx) => {
    for (const id of ids) await tx.runAsync('DELETE FROM acquisitions WHERE id = ?', id);
  });
}

const WRITE_FIX_SQL = 'UPDATE acquisitions SET etrex_fix = ?, latitude = ?, longitude = ?, elevation = ? WHERE id = ?';

function fixValues(fix: TrackFix, elevation: number, id: number): SqlParam[] {
  return [JSON.stringify(fix), fix.lat, fix.lon, fix.ele ?? elevation, id];
}

/** Geotags the listed acquisitions from a track, in one transaction saved once. */
export async function reconcileAcquisitionsWithTrack(
  track: TrackPoint[],
  filter: AcquisitionFilter | undefined,
  windowMs: number | undefined,
  correlate: CorrelateFix,
): Promise<{ matched: number; skipped: number }> {
  if (track.length === 0) return { matched: 0, skipped: 0 };
  const db = await getDb();
  const { where, params } = filterClause(filter);
  const window = windowMs ?? DEFAULT_CORRELATION_WINDOW_MS;
  return db.withTransactionAsync(async (tx) => {
    // Only the two columns the fix needs: the samples are not parsed for this.
    const rows = await tx.getAllAsync<{ id: number; timestamp: number; elevation: number }>(
      `SELECT id, timestamp, elevation FROM acquisitions ${where} ${LIST_ORDER}`,
      params,
    );
    let matched = 0;
    for (const row of rows) {
      const fix = correlate(track, row.timestamp, window);
      if (fix.source === 'none') continue;
      await tx.runAsync(WRITE_FIX_SQL, fixValues(fix, row.elevation, row.id));
      matched++;
    }
    return { matched, skipped: rows.length - matched };
  });
}

/** Geotags one acquisition from a track; true when a position was written. */
export async function reconcileAcquisitionById(
  id: number,
  track: TrackPoint[],
  windowMs: number | undefined,
  correlate: CorrelateFix,
): Promise<boolean> {
  if (track.length === 0) return false;
  const db = await getDb();
  const row = await db.getFirstAsync<{ timestamp: number; elevation: number }>(
    'SELECT timestamp, elevation FROM acquisitions WHERE id = ?',
    id,
  );
  if (!row) return false;
  const fix = correlate(track, row.timestamp, windowMs ?? DEFAULT_CORRELATION_WINDOW_MS);
  if (fix.source === 'none') return false;
  await db.runAsync(WRITE_FIX_SQL, fixValues(fix, row.elevation, id));
  return true;
}

export async function listSites(): Promise<string[]> {
  const db = await getDb();
  const rows = await db.getAllAsync<{ site: string }>('SELECT DISTINCT site FROM acquisitions ORDER BY site ASC');
  return rows.map((r) => r.site);
}

/** The local days (their start, ms) that hold acquisitions, latest first; each selects its rows as `date`. */
export async function listDays(): Promise<number[]> {
  const db = await getDb();
  const rows = await db.getAllAsync<{ timestamp: number }>(
    'SELECT DISTINCT timestamp FROM acquisitions ORDER BY timestamp DESC',
  );
  const days: number[] = [];
  for (const { timestamp } of rows) {
    const day = startOfLocalDay(timestamp);
    if (days[days.length - 1] !== day) days.push(day);
  }
  return days;
}
