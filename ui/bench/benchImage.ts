/** A database image for a bench, built by the application's own schema and the given inserts, in one transaction. */
import { readFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import initSqlJs from 'sql.js';
import type { SqlRunner } from '@/lib/db/handle';
import { UnlockedDb } from '@/lib/db/handle';
import { runMigrations } from '@/lib/db/schema';

export async function benchImage(fill: (tx: SqlRunner) => Promise<void>): Promise<Uint8Array> {
  const require = createRequire(import.meta.url);
  const wasm = readFileSync(require.resolve('sql.js/dist/sql-wasm.wasm'));
  const SQL = await initSqlJs({ wasmBinary: wasm.buffer.slice(wasm.byteOffset, wasm.byteOffset + wasm.byteLength) as ArrayBuffer });
  const sql = new SQL.Database();
  try {
    const db = new UnlockedDb(sql);
    await runMigrations(db);
    await db.withTransactionAsync(fill);
    return sql.export();
  } finally {
    sql.close();
  }
}
