import { NotStoredError } from './errors';
import type { Db, SqlParam } from './handle';

/**
 * Inserts made in memory whose image has not reached storage, by statement and values. When the caller
 * retries the same save after `NotStoredError`, the row already exists: it is stored, not inserted again.
 */
const unstoredInserts = new WeakMap<Db, Map<string, number>>();

export async function insertOnce(
  db: Db,
  table: 'acquisitions' | 'hcs',
  sql: string,
  values: SqlParam[],
): Promise<number> {
  let pending = unstoredInserts.get(db);
  if (!pending) unstoredInserts.set(db, (pending = new Map()));
  const key = JSON.stringify([sql, values]);
  const earlierId = pending.get(key);
  if (earlierId !== undefined) {
    const row = await db.getFirstAsync(`SELECT id FROM ${table} WHERE id = ?`, earlierId);
    if (row) {
      await db.flushAsync();
      pending.delete(key);
      return earlierId;
    }
    pending.delete(key); // removed meanwhile: this save inserts it anew
  }
  try {
    return (await db.runAsync(sql, values)).lastInsertRowId;
  } catch (error) {
    if (error instanceof NotStoredError && error.lastInsertRowId !== null) pending.set(key, error.lastInsertRowId);
    throw error;
  }
}
