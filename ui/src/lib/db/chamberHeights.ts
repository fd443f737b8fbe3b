import type { ChamberHeight } from '@/lib/types';
import { getDb } from './database';
import { insertOnce } from './insertOnce';

export async function listHcs(): Promise<ChamberHeight[]> {
  const db = await getDb();
  return db.getAllAsync<ChamberHeight>('SELECT id, label, value FROM hcs ORDER BY id ASC');
}

/** Saves a chamber height and gives its id. A retry after "not yet stored" stores the row already made. */
export async function addHc(hc: { label: string; value: number }): Promise<number> {
  const db = await getDb();
  return insertOnce(db, 'hcs', 'INSERT INTO hcs (label, value) VALUES (?, ?)', [hc.label, hc.value]);
}
