import { wrapLongitude } from '@/lib/campaign/geodesy';
import type { Campaign, CampaignParams, CampaignStatus } from '@/lib/types';
import { getDb } from './database';
import type { SqlParam, SqlRunner } from './handle';

interface CampaignRow {
  id: string;
  name: string;
  operator: string;
  site: string;
  notes: string;
  start_date: number;
  end_date: number | null;
  status: CampaignStatus;
  params: string;
  points: string;
}

/**
 * The stored plan parameters. An earlier version could store a centre clicked on another copy of the world
 * (a longitude past ±180): it reads back as the same place in range.
 */
function readParams(text: string): CampaignParams {
  const params = JSON.parse(text) as CampaignParams;
  return typeof params?.centerLon === 'number' ? { ...params, centerLon: wrapLongitude(params.centerLon) } : params;
}

function rowToCampaign(row: CampaignRow): Campaign {
  return {
    id: row.id,
    name: row.name,
    operator: row.operator,
    site: row.site,
    notes: row.notes,
    startDate: row.start_date,
    endDate: row.end_date,
    status: row.status,
    params: readParams(row.params),
    points: JSON.parse(row.points),
  };
}

type Patchable = Exclude<keyof Campaign, 'id'>;

/** The only fields a patch can write, with their columns and how each value is stored. */
const PATCH_COLUMNS: ReadonlyArray<[Patchable, string, (v: unknown) => SqlParam]> = [
  ['name', 'name', (v) => v as SqlParam],
  ['operator', 'operator', (v) => v as SqlParam],
  ['site', 'site', (v) => v as SqlParam],
  ['notes', 'notes', (v) => v as SqlParam],
  ['startDate', 'start_date', (v) => v as SqlParam],
  ['endDate', 'end_date', (v) => v as SqlParam],
  ['status', 'status', (v) => v as SqlParam],
  ['params', 'params', (v) => (v === null ? null : JSON.stringify(v))],
  ['points', 'points', (v) => (v === null ? null : JSON.stringify(v))],
];

export async function listCampaigns(): Promise<Campaign[]> {
  const db = await getDb();
  const rows = await db.getAllAsync<CampaignRow>('SELECT * FROM campaigns ORDER BY start_date DESC');
  return rows.map(rowToCampaign);
}

/** Inserts the campaign, or replaces the whole row with the same id. */
export async function saveCampaign(c: Campaign): Promise<void> {
  await writeCampaign(await getDb(), c);
}

/** `saveCampaign` through any runner, so that it can join a transaction (the backup import). */
export async function writeCampaign(db: SqlRunner, c: Campaign): Promise<void> {
  await db.runAsync(
    `INSERT OR REPLACE INTO campaigns (id, name, operator, site, notes, start_date, end_date, status, params, points)
     VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?)`,
    c.id,
    c.name,
    c.operator,
    c.site,
    c.notes,
    c.startDate,
    c.endDate ?? null,
    c.status,
    JSON.stringify(c.params),
    JSON.stringify(c.points),
  );
}

/** Writes the fields present in `patch` (a present null writes NULL); nothing at all when none is present. */
export async function patchCampaign(id: string, patch: Partial<Campaign>): Promise<void> {
  const present = PATCH_COLUMNS.filter(([field]) => patch[field] !== undefined);
  if (present.length === 0) return;
  const db = await getDb();
  await db.runAsync(
    `UPDATE campaigns SET ${present.map(([, column]) => `${column} = ?`).join(', ')} WHERE id = ?`,
    [...present.map(([field, , store]) => store(patch[field])), id],
  );
}

export async function removeCampaign(id: string): Promise<void> {
  const db = await getDb();
  await db.runAsync('DELETE FROM campaigns WHERE id = ?', id);
}

/**
 * Sets a campaign's status and end date; when it becomes "active", every other active campaign is paused,
 * so one campaign at most is active. One transaction: all of it or nothing. Gives the ids it paused.
 */
export async function updateCampaignStatus(
  id: string,
  status: CampaignStatus,
  endDate: number | null,
): Promise<string[]> {
  const db = await getDb();
  return db.withTransactionAsync(async (tx) => {
    await tx.runAsync('UPDATE campaigns SET status = ?, end_date = ? WHERE id = ?', status, endDate, id);
    if (status !== 'active') return [];
    const others = await tx.getAllAsync<{ id: string }>(
      "SELECT id FROM campaigns WHERE status = 'active' AND id <> ? ORDER BY start_date DESC",
      [id],
    );
    if (others.length > 0) {
      await tx.runAsync("UPDATE campaigns SET status = 'paused' WHERE status = 'active' AND id <> ?", id);
    }
    return others.map((o) => o.id);
  });
}

/** Deletes a campaign and clears it from its acquisitions (which stay), in one transaction. */
export async function deleteCampaignWithAssignments(id: string): Promise<void> {
  const db = await getDb();
  await db.withTransactionAsync(async (tx) => {
    await tx.runAsync('UPDATE acquisitions SET campaign_id = NULL WHERE campaign_id = ?', id);
    await tx.runAsync('DELETE FROM campaigns WHERE id = ?', id);
  });
}

/**
 * Deletes a campaign together with the listed acquisitions of it, and clears the campaign from any other of its
 * acquisitions (one saved since the list was read stays, unassigned), in one transaction: all of it or nothing.
 * A listed acquisition that belongs to another campaign by now is left alone.
 */
export async function deleteCampaignWithAcquisitions(id: string, acquisitionIds: readonly number[]): Promise<void> {
  const db = await getDb();
  await db.withTransactionAsync(async (tx) => {
    for (const acquisitionId of acquisitionIds) {
      await tx.runAsync('DELETE FROM acquisitions WHERE id = ? AND campaign_id = ?', acquisitionId, id);
    }
    await tx.runAsync('UPDATE acquisitions SET campaign_id = NULL WHERE campaign_id = ?', id);
    await tx.runAsync('DELETE FROM campaigns WHERE id = ?', id);
  });
}
