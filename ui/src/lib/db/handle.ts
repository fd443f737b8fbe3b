import type { Database as SqlDatabase, SqlValue } from 'sql.js';
import { ArchiveUnreadableError, TransactionEndedError } from './errors';
import { Mutex } from './mutex';
import { SaveQueue } from './saveQueue';

export type SqlParam = SqlValue | undefined;
export type Row = Record<string, SqlValue>;
export interface RunResult {
  lastInsertRowId: number;
}

/** The statements every caller can run, on the database or inside a transaction. */
export interface SqlRunner {
  runAsync(sql: string, ...params: SqlParam[] | [SqlParam[]]): Promise<RunResult>;
  getAllAsync<T = Row>(sql: string, params?: SqlParam[]): Promise<T[]>;
  getFirstAsync<T = Row>(sql: string, ...params: SqlParam[] | [SqlParam[]]): Promise<T | null>;
}

/** The database as its callers see it, whether the engine runs on this thread or in the database worker. */
export interface Db extends SqlRunner {
  /** Set when the stored archive could not be read: every statement then rejects with this error. */
  readonly unreadable: ArchiveUnreadableError | null;
  withTransactionAsync<T>(work: (tx: SqlRunner) => Promise<T>): Promise<T>;
  /** Waits until every change made so far is stored; rejects with `NotStoredError` when it was undone. */
  flushAsync(): Promise<void>;
  /** Lets the database go; the next `getDb` opens it afresh from storage. */
  close(): void;
}

/** What `runMigrations` needs: statements and transactions, locked and saved or not. */
export interface Transactional extends SqlRunner {
  withTransactionAsync<T>(work: (tx: SqlRunner) => Promise<T>): Promise<T>;
}

export function flatParams(params: SqlParam[] | [SqlParam[]]): SqlValue[] {
  const list = params.length === 1 && Array.isArray(params[0]) ? (params[0] as SqlParam[]) : (params as SqlParam[]);
  return list.map((p) => (p === undefined ? null : p));
}

/** The statements themselves, run synchronously on the engine; the callers decide about locking and saving. */
export class EngineStatements {
  constructor(private readonly sql: SqlDatabase) {}

  run(sql: string, params: SqlValue[]): RunResult {
    const stmt = this.sql.prepare(sql);
    try {
      stmt.bind(params);
      while (stmt.step()) {
        /* drain */
      }
    } finally {
      stmt.free();
    }
    const id = this.sql.exec('SELECT last_insert_rowid()')[0]?.values[0]?.[0];
    return { lastInsertRowId: Number(id ?? 0) };
  }

  all<T>(sql: string, params: SqlValue[]): T[] {
    const stmt = this.sql.prepare(sql);
    try {
      stmt.bind(params);
      const rows: T[] = [];
      while (stmt.step()) rows.push(stmt.getAsObject() as T);
      return rows;
    } finally {
      stmt.free();
    }
  }

  exec(sql: string): void {
    this.sql.exec(sql);
  }
}

/**
 * The handle a transaction's work receives. Its statements run inside the transaction; once the transaction
 * has ended it refuses further statements.
 */
class TransactionHandle implements SqlRunner {
  active = true;
  constructor(private readonly statements: EngineStatements) {}

  private check(): void {
    if (!this.active) throw new TransactionEndedError();
  }
  async runAsync(sql: string, ...params: SqlParam[] | [SqlParam[]]): Promise<RunResult> {
    this.check();
    return this.statements.run(sql, flatParams(params));
  }
  async getAllAsync<T = Row>(sql: string, params: SqlParam[] = []): Promise<T[]> {
    this.check();
    return this.statements.all<T>(sql, flatParams([params]));
  }
  async getFirstAsync<T = Row>(sql: string, ...params: SqlParam[] | [SqlParam[]]): Promise<T | null> {
    this.check();
    return this.statements.all<T>(sql, flatParams(params))[0] ?? null;
  }
}

/** BEGIN, the work with a handle bound to the transaction, COMMIT; a failure rolls back and is passed on. */
async function inTransaction<T>(statements: EngineStatements, work: (tx: SqlRunner) => Promise<T>): Promise<T> {
  const tx = new TransactionHandle(statements);
  statements.exec('BEGIN');
  try {
    const value = await work(tx);
    tx.active = false;
    statements.exec('COMMIT');
    return value;
  } catch (error) {
    tx.active = false;
    rollback(statements, error);
    throw error;
  }
}

function rollback(statements: EngineStatements, original: unknown): void {
  try {
    statements.exec('ROLLBACK');
  } catch (error) {
    // SQLite ends a transaction by itself on some errors; then there is nothing left to roll back.
    if (!/no transaction is active/i.test(String(error))) {
      throw new AggregateError([original, error], 'rollback failed');
    }
  }
}

/**
 * A database with no lock and no storage, for work done before the handle exists or while its lock is held
 * (bringing the schema up to date). `changed` tells whether a statement ran.
 */
export class UnlockedDb implements Transactional {
  changed = false;
  private readonly statements: EngineStatements;
  constructor(sql: SqlDatabase) {
    this.statements = new EngineStatements(sql);
  }
  async runAsync(sql: string, ...params: SqlParam[] | [SqlParam[]]): Promise<RunResult> {
    this.changed = true;
    return this.statements.run(sql, flatParams(params));
  }
  async getAllAsync<T = Row>(sql: string, params: SqlParam[] = []): Promise<T[]> {
    return this.statements.all<T>(sql, flatParams([params]));
  }
  async getFirstAsync<T = Row>(sql: string, ...params: SqlParam[] | [SqlParam[]]): Promise<T | null> {
    return this.statements.all<T>(sql, flatParams(params))[0] ?? null;
  }
  async withTransactionAsync<T>(work: (tx: SqlRunner) => Promise<T>): Promise<T> {
    this.changed = true;
    return inTransaction(this.statements, work);
  }
}

/** Where the handle keeps its image, and how it gets back to the stored one. */
export interface ImageKeeping {
  write(bytes: Uint8Array): Promise<void>;
  /**
   * A database holding what storage holds now, with the schema brought up to date in memory; `changed` when
   * that differed from storage.
   */
  reopenStored(): Promise<{ sql: SqlDatabase; changed: boolean }>;
}

/**
 * The database handle. Every statement takes the one lock, so a statement issued while a transaction is open
 * waits until that transaction has committed or rolled back, and is never taken with it into a rollback.
 * A change made outside a transaction is stored at once, a committed transaction once; the call resolves when
 * its change is stored. When a write fails, memory goes back to the stored image (`SaveQueue`) and the call
 * rejects with `NotStoredError`. Work inside `withTransactionAsync` must use the handle it is given: the outer
 * handle waits for the transaction and would never run.
 */
export class DbHandle implements Db {
  private readonly lock = new Mutex();
  private statements: EngineStatements | null;
  private readonly saves: SaveQueue | null = null;
  private refusal: ArchiveUnreadableError | null = null;

  /** `keeping` null: memory only (tests that look at migrations alone). */
  constructor(
    private sql: SqlDatabase | null,
    keeping: ImageKeeping | null,
  ) {
    this.statements = sql ? new EngineStatements(sql) : null;
    if (keeping && sql) {
      this.saves = new SaveQueue(this.lock, {
        takeImage: () => this.current().sql.export(),
        writeImage: (bytes) => keeping.write(bytes),
        undoUnstored: async () => {
          try {
            const { sql: stored, changed } = await keeping.reopenStored();
            this.replace(stored);
            return changed;
          } catch (error) {
            // Memory can no longer be brought back to what is stored: nothing more is read or written from it.
            console.error('[db] the stored archive could not be read back after a failed write:', error);
            this.replace(null);
            this.refusal = error instanceof ArchiveUnreadableError ? error : new ArchiveUnreadableError(error);
            return false;
          }
        },
      });
    }
  }

  /** A handle for an archive that could not be read: every statement rejects with `error`. */
  static unreadable(error: ArchiveUnreadableError): DbHandle {
    const db = new DbHandle(null, null);
    db.refusal = error;
    return db;
  }

  get unreadable(): ArchiveUnreadableError | null {
    return this.refusal;
  }

  private replace(sql: SqlDatabase | null): void {
    this.sql?.close();
    this.sql = sql;
    this.statements = sql ? new EngineStatements(sql) : null;
  }

  private current(): { sql: SqlDatabase; statements: EngineStatements } {
    if (this.refusal) throw this.refusal;
    if (!this.sql || !this.statements) throw new Error('the database is closed');
    return { sql: this.sql, statements: this.statements };
  }

  /** Marks a change made under the lock and gives what waits for it to be stored. */
  private changed(): Promise<void> {
    return this.saves?.markChanged() ?? Promise.resolve();
  }

  async runAsync(sql: string, ...params: SqlParam[] | [SqlParam[]]): Promise<RunResult> {
    const values = flatParams(params);
    const { result, stored } = await this.lock.run(() => ({
      result: this.current().statements.run(sql, values),
      stored: this.changed(),
    }));
    await stored;
    return result;
  }

  getAllAsync<T = Row>(sql: string, params: SqlParam[] = []): Promise<T[]> {
    const values = flatParams([params]);
    return this.lock.run(() => this.current().statements.all<T>(sql, values));
  }

  async getFirstAsync<T = Row>(sql: string, ...params: SqlParam[] | [SqlParam[]]): Promise<T | null> {
    const values = flatParams(params);
    return this.lock.run(() => this.current().statements.all<T>(sql, values)[0] ?? null);
  }

  /**
   * Runs `work` inside BEGIN … COMMIT with a handle bound to the transaction. A failure rolls everything back
   * and is passed on; nothing is saved then. After a commit the image is saved once.
   */
  async withTransactionAsync<T>(work: (tx: SqlRunner) => Promise<T>): Promise<T> {
    const { value, stored } = await this.lock.run(async () => {
      const value = await inTransaction(this.current().statements, work);
      return { value, stored: this.changed() };
    });
    await stored;
    return value;
  }

  /** Records a change made before the handle existed (the schema brought up to date), to be stored next. */
  async storeLater(): Promise<void> {
    // Wrapped: the lock must not wait for the write, which itself needs the lock.
    const { stored } = await this.lock.run(() => ({ stored: this.changed() }));
    await stored;
  }

  async flushAsync(): Promise<void> {
    if (this.saves) await this.saves.flush();
  }

  close(): void {
    void this.lock.run(() => this.replace(null));
  }
}
