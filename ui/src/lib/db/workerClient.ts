import { ArchiveUnreadableError, TransactionEndedError } from './errors';
import { flatParams, type Db, type Row, type RunResult, type SqlParam, type SqlRunner } from './handle';
import { fromWire, type OpenResult, type Port, type Reply, type Request } from './wire';

type Outgoing = Request extends infer R ? (R extends { id: number } ? Omit<R, 'id'> : never) : never;

/** Calls over the port, each answered by the reply with its id. */
class Channel {
  private nextId = 0;
  private readonly waiting = new Map<number, { resolve: (v: unknown) => void; reject: (e: Error) => void }>();

  /** The archive became unreadable on the other side (set by the first such reply). */
  unreadable: ArchiveUnreadableError | null = null;
  /** Why the other side is gone, once it is: no call sent after that could ever be answered. */
  ended: Error | null = null;

  constructor(private readonly port: Port) {
    port.addEventListener('message', (event: MessageEvent<Reply>) => {
      const reply = event.data;
      const waiter = this.waiting.get(reply.id);
      if (!waiter) return;
      this.waiting.delete(reply.id);
      if (reply.ok) return waiter.resolve(reply.value);
      const error = fromWire(reply.error);
      if (error instanceof ArchiveUnreadableError) this.unreadable ??= error;
      waiter.reject(error);
    });
    port.start?.();
  }

  call<T>(request: Outgoing): Promise<T> {
    if (this.ended) return Promise.reject(this.ended);
    const id = ++this.nextId;
    return new Promise<T>((resolve, reject) => {
      this.waiting.set(id, { resolve: resolve as (v: unknown) => void, reject });
      this.port.postMessage({ ...request, id });
    });
  }

  /** The other side is gone: every call still waiting fails with `error`, and so does every later one. */
  failAll(error: Error): void {
    this.ended ??= error;
    for (const waiter of this.waiting.values()) waiter.reject(error);
    this.waiting.clear();
  }
}

/** Statements sent to the database in the worker: outside any transaction, or inside the one numbered `tx`. */
class WorkerStatements implements SqlRunner {
  active = true;
  constructor(
    protected readonly channel: Channel,
    private readonly tx: number | null,
  ) {}

  private send<T>(op: 'run' | 'all' | 'first', sql: string, params: SqlParam[]): Promise<T> {
    if (!this.active) return Promise.reject(new TransactionEndedError());
    return this.channel.call<T>({ op, sql, params, tx: this.tx });
  }
  runAsync(sql: string, ...params: SqlParam[] | [SqlParam[]]): Promise<RunResult> {
    return this.send('run', sql, flatParams(params));
  }
  getAllAsync<T = Row>(sql: string, params: SqlParam[] = []): Promise<T[]> {
    return this.send('all', sql, flatParams([params]));
  }
  getFirstAsync<T = Row>(sql: string, ...params: SqlParam[] | [SqlParam[]]): Promise<T | null> {
    return this.send('first', sql, flatParams(params));
  }
}

/** The page's handle on the database that lives in the worker. */
class WorkerDb extends WorkerStatements implements Db {
  constructor(
    channel: Channel,
    private readonly release: () => void,
  ) {
    super(channel, null);
  }

  get unreadable(): ArchiveUnreadableError | null {
    return this.channel.unreadable;
  }

  close(): void {
    this.channel.failAll(new Error('the database was closed'));
    this.release();
  }

  async withTransactionAsync<T>(work: (tx: SqlRunner) => Promise<T>): Promise<T> {
    const id = await this.channel.call<number>({ op: 'begin' });
    const tx = new WorkerStatements(this.channel, id);
    let value: T;
    try {
      value = await work(tx);
    } catch (error) {
      tx.active = false;
      // A worker that is gone took its open transaction with it: what ended the work is the failure to tell.
      if (!this.channel.ended) await this.channel.call({ op: 'end', tx: id, commit: false });
      throw error;
    }
    tx.active = false;
    await this.channel.call({ op: 'end', tx: id, commit: true });
    return value;
  }

  flushAsync(): Promise<void> {
    return this.channel.call({ op: 'flush' });
  }
}

/**
 * Opens the database on the other side of `port`. `onFailure` lets the owner report the port's death;
 * `release` ends the other side when the page lets the database go.
 */
export async function connectDatabase(
  port: Port,
  onFailure?: (fail: (error: Error) => void) => void,
  release: () => void = () => undefined,
): Promise<Db> {
  const channel = new Channel(port);
  onFailure?.((error) => channel.failAll(error));
  const { unreadable } = await channel.call<OpenResult>({ op: 'open' });
  if (unreadable !== null) channel.unreadable = new ArchiveUnreadableError(unreadable);
  return new WorkerDb(channel, release);
}
