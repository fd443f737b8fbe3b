import type { EngineLoader } from './engine';
import { ArchiveUnreadableError, NotStoredError } from './errors';
import { DbHandle } from './handle';
import { ImageStore } from './imageStore';
import { runMigrations } from './schema';
import { SaveQueue } from './saveQueue';

export interface EngineAndStorage {
  loadEngine: EngineLoader;
  indexedDB: () => IDBFactory;
}

/** Opens the database on this thread: loads the engine, reads the stored image and brings the schema up to date. */
export async function openInProcess({ loadEngine, indexedDB }: EngineAndStorage): Promise<DbHandle> {
  const SQL = await loadEngine();
  const images = new ImageStore(indexedDB);
  let image: Uint8Array | null = null;
  let unreadable: ArchiveUnreadableError | null = null;
  try {
    image = await images.read();
  } catch (error) {
    // Only "no record" starts empty. A failed read keeps the stored archive out of reach of every save.
    unreadable = new ArchiveUnreadableError(error);
    console.error('[db] the stored archive could not be read:', error);
  }
  const sql = image ? new SQL.Database(image) : new SQL.Database();
  const saves = unreadable
    ? null
    : (lock: ConstructorParameters<typeof SaveQueue>[0], take: () => Uint8Array) =>
        new SaveQueue(lock, take, (bytes) => images.write(bytes));
  const db = new DbHandle(sql, saves);
  try {
    await runMigrations(db);
  } catch (error) {
    if (!(error instanceof NotStoredError)) {
      sql.close();
      throw error;
    }
    // The schema is up to date in memory; the next save writes it.
    console.warn('[db] migrated schema not stored yet:', error.cause);
  }
  if (unreadable) db.refuseWrites(unreadable);
  return db;
}
