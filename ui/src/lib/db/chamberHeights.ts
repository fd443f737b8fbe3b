import type { ChamberHeight } from '@/lib/types';
import { getDb } from './database';

export async function listHcs(): Promise<ChamberHeight[]> {
  const db = await getDb();
  return db.getAllAsync<ChamberHeight>('SELECT id, label, value FROM hcs ORDER BY id ASC');
}

/** Saves a chamber height and gives its id once it is stored. */
export async function addHc(hc: { label: string; value: number }): Promise<number> {
  const db = await getDb();
  return (await db.runAsync('INSERT INTO hcs (label, value) VALUES (?, ?)', hc.label, hc.value)).lastInsertRowId;
}
