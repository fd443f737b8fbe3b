import type { Db, SqlRunner } from './handle';
import { toWire, type OpenResult, type Port, type Reply, type Request } from './wire';

/** Tells the worker-side transaction that the page ended it without committing. */
class RolledBackByCaller extends Error {}

interface OpenTransaction {
  tx: SqlRunner | null;
  end: (commit: boolean) => void;
  done: Promise<unknown>;
}

/**
 * Serves one database over a port: statements, transactions held open for the page's work, and flushes.
 * The database engine, the image exports and the IndexedDB writes all run on this side.
 */
export function serveDatabase(port: Port, open: () => Promise<Db>): void {
  let db: Promise<Db> | null = null;
  const transactions = new Map<number, OpenTransaction>();
  let nextTx = 0;

  const opened = () => {
    const opening = (db ??= open());
    opening.catch(() => {
      if (db === opening) db = null; // a failed open is tried again by the next request
    });
    return opening;
  };

  const runner = async (tx: number | null): Promise<SqlRunner> => {
    if (tx === null) return opened();
    const t = transactions.get(tx)?.tx;
    if (!t) throw new Error(`no open transaction ${tx}`);
    return t;
  };

  async function begin(database: Db): Promise<number> {
    const id = ++nextTx;
    let end!: (commit: boolean) => void;
    const ended = new Promise<void>((resolve, reject) => {
      end = (commit) => (commit ? resolve() : reject(new RolledBackByCaller()));
    });
    let started!: () => void;
    const running = new Promise<void>((resolve) => (started = resolve));
    const entry: OpenTransaction = { tx: null, end, done: Promise.resolve() };
    entry.done = database.withTransactionAsync(async (tx) => {
      entry.tx = tx;
      transactions.set(id, entry);
      started();
      await ended;
    });
    entry.done.catch(() => undefined);
    await Promise.race([running, entry.done]); // BEGIN ran, or the transaction was refused
    return id;
  }

  async function finish(id: number, commit: boolean): Promise<void> {
    const t = transactions.get(id);
    if (!t) throw new Error(`no open transaction ${id}`);
    transactions.delete(id);
    t.end(commit);
    try {
      await t.done;
    } catch (error) {
      if (!(error instanceof RolledBackByCaller)) throw error;
    }
  }

  async function handle(req: Request): Promise<unknown> {
    switch (req.op) {
      case 'open': {
        const database = await opened();
        const result: OpenResult = { unreadable: database.unreadable ? String(database.unreadable.cause) : null };
        return result;
      }
      case 'run':
        return (await runner(req.tx)).runAsync(req.sql, req.params);
      case 'all':
        return (await runner(req.tx)).getAllAsync(req.sql, req.params);
      case 'first':
        return (await runner(req.tx)).getFirstAsync(req.sql, req.params);
      case 'begin':
        return begin(await opened());
      case 'end':
        return finish(req.tx, req.commit);
      case 'flush':
        return (await opened()).flushAsync();
    }
  }

  port.addEventListener('message', (event: MessageEvent<Request>) => {
    const req = event.data;
    handle(req).then(
      (value) => port.postMessage({ id: req.id, ok: true, value } satisfies Reply),
      (error: unknown) => port.postMessage({ id: req.id, ok: false, error: toWire(error) } satisfies Reply),
    );
  });
  port.start?.();
}
