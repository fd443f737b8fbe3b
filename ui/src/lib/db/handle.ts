import type { Database as SqlDatabase, SqlValue } from 'sql.js';
import { ArchiveUnreadableError, NotStoredError, TransactionEndedError } from './errors';
import { Mutex } from './mutex';
import type { SaveQueue } from './saveQueue';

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
  /** Set when the stored archive could not be read: every write then rejects with this error. */
  readonly unreadable: ArchiveUnreadableError | null;
  withTransactionAsync<T>(work: (tx: SqlRunner) => Promise<T>): Promise<T>;
  /** Waits until every change made so far is stored; rejects with `NotStoredError` when the write fails. */
  flushAsync(): Promise<void>;
}

export function flatParams(params: SqlParam[] | [SqlParam[]]): SqlValue[] {
  const list = params.length === 1 && Array.isArray(params[0]) ? (params[0] as SqlParam[]) : (params as SqlParam[]);
  return list.map((p) => (p === undefined ? null : p));
}

/** The statements themselves, run synchronously on the engine; the callers decide about locking and saving. */
class Statements {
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
  constructor(private readonly statements: Statements) {}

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

/**
 * The database handle. Every statement takes the one lock, so a statement issued while a transaction is open
 * waits until that transaction has committed or rolled back, and is never taken with it into a rollback.
 * Changes made outside a transaction are saved at once; a committed transaction is saved once.
 * Work inside `withTransactionAsync` must use the handle it is given: the outer handle waits for the
 * transaction and would never run.
 */
export class DbHandle implements Db {
  private readonly lock = new Mutex();
  private readonly statements: Statements;
  private saves: SaveQueue | null = null;
  private writeBlocker: ArchiveUnreadableError | null = null;

  constructor(
    private readonly sql: SqlDatabase,
    makeSaves: ((lock: Mutex, takeImage: () => Uint8Array) => SaveQueue) | null,
  ) {
    this.statements = new Statements(sql);
    if (makeSaves) this.saves = makeSaves(this.lock, () => this.sql.export());
  }

  get unreadable(): ArchiveUnreadableError | null {
    return this.writeBlocker;
  }

  /** @internal used by the opener once the schema is in place */
  refuseWrites(error: ArchiveUnreadableError): void {
    this.writeBlocker = error;
  }

  private async stored(seq: number | null): Promise<void> {
    if (seq !== null && this.saves) await this.saves.whenStored(seq);
  }

  async runAsync(sql: string, ...params: SqlParam[] | [SqlParam[]]): Promise<RunResult> {
    if (this.writeBlocker) throw this.writeBlocker;
    const values = flatParams(params);
    const { result, seq } = await this.lock.run(() => ({
      result: this.statements.run(sql, values),
      seq: this.saves?.markChanged() ?? null,
    }));
    try {
      await this.stored(seq);
    } catch (error) {
      if (error instanceof NotStoredError) error.lastInsertRowId = result.lastInsertRowId;
      throw error;
    }
    return result;
  }

  getAllAsync<T = Row>(sql: string, params: SqlParam[] = []): Promise<T[]> {
    const values = flatParams([params]);
    return this.lock.run(() => this.statements.all<T>(sql, values));
  }

  async getFirstAsync<T = Row>(sql: string, ...params: SqlParam[] | [SqlParam[]]): Promise<T | null> {
    const values = flatParams(params);
    return this.lock.run(() => this.statements.all<T>(sql, values)[0] ?? null);
  }

  /**
   * Runs `work` inside BEGIN … COMMIT with a handle bound to the transaction. A failure rolls everything back
   * and is passed on; nothing is saved then. After a commit the image is saved once.
   */
  async withTransactionAsync<T>(work: (tx: SqlRunner) => Promise<T>): Promise<T> {
    if (this.writeBlocker) throw this.writeBlocker;
    const { value, seq } = await this.lock.run(async () => {
      const tx = new TransactionHandle(this.statements);
      this.statements.exec('BEGIN');
      try {
        const value = await work(tx);
        tx.active = false;
        this.statements.exec('COMMIT');
        return { value, seq: this.saves?.markChanged() ?? null };
      } catch (error) {
        tx.active = false;
        this.rollback(error);
        throw error;
      }
    });
    await this.stored(seq);
    return value;
  }

  async flushAsync(): Promise<void> {
    if (this.saves) await this.saves.flush();
  }

  private rollback(original: unknown): void {
    try {
      this.statements.exec('ROLLBACK');
    } catch (error) {
      // SQLite ends a transaction by itself on some errors; then there is nothing left to roll back.
      if (!/no transaction is active/i.test(String(error))) {
        throw new AggregateError([original, error], 'rollback failed');
      }
    }
  }
}
