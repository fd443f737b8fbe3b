import type { Database as SqlDatabase, SqlJsStatic } from 'sql.js';
import type { EngineLoader } from './engine';
import { ArchiveUnreadableError, NotStoredError } from './errors';
import { DbHandle, UnlockedDb } from './handle';
import { ImageStore } from './imageStore';
import { runMigrations } from './schema';

export interface EngineAndStorage {
  loadEngine: EngineLoader;
  indexedDB: () => IDBFactory;
}

/**
 * The database of a stored image, checked: SQLite must take it as a database and find it sound. Anything
 * else is an unreadable archive, never an empty one.
 */
function openImage(SQL: SqlJsStatic, image: Uint8Array | null): SqlDatabase {
  if (!image) return new SQL.Database();
  const sql = new SQL.Database(image);
  try {
    const verdict = sql.exec('PRAGMA quick_check')[0]?.values.map((row) => String(row[0])) ?? [];
    if (verdict.length !== 1 || verdict[0] !== 'ok') throw new Error(`integrity check failed: ${verdict.join('; ')}`);
  } catch (error) {
    sql.close();
    throw error;
  }
  return sql;
}

/**
 * The database of what storage holds now, with the schema brought up to date in memory. `image` is a read of
 * the stored image already under way, if any.
 */
async function openStored(
  SQL: SqlJsStatic,
  images: ImageStore,
  image: Promise<Uint8Array | null> = images.read(),
): Promise<{ sql: SqlDatabase; changed: boolean }> {
  let sql: SqlDatabase;
  try {
    sql = openImage(SQL, await image);
  } catch (error) {
    throw new ArchiveUnreadableError(error);
  }
  const migrating = new UnlockedDb(sql);
  try {
    await runMigrations(migrating);
  } catch (error) {
    sql.close();
    throw error;
  }
  return { sql, changed: migrating.changed };
}

/**
 * Opens the database on this thread: loads the engine while it reads the stored image, checks the image and
 * brings the schema up to date. An archive that cannot be read gives a handle that refuses every statement and leaves the
 * stored bytes as they are; a failed engine load or migration rejects, and the next open tries again.
 */
export async function openInProcess({ loadEngine, indexedDB }: EngineAndStorage): Promise<DbHandle> {
  const images = new ImageStore(indexedDB);
  // The stored image is read while the engine loads; a failed read is taken up once the engine is there.
  const image = images.read();
  image.catch(() => undefined);
  const SQL = await loadEngine();
  let opened: { sql: SqlDatabase; changed: boolean };
  try {
    opened = await openStored(SQL, images, image);
  } catch (error) {
    if (!(error instanceof ArchiveUnreadableError)) throw error;
    console.error('[db] the stored archive could not be read:', error.cause);
    return DbHandle.unreadable(error);
  }
  const db = new DbHandle(opened.sql, {
    write: (bytes) => images.write(bytes),
    reopenStored: () => openStored(SQL, images),
  });
  if (opened.changed) {
    try {
      await db.storeLater();
    } catch (error) {
      if (!(error instanceof NotStoredError)) throw error;
      // The schema stays up to date in memory; the next write stores it.
      console.warn('[db] the updated schema could not be stored yet:', error.cause);
    }
  }
  return db;
}
