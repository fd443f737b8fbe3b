import { ArchiveUnreadableError, NotStoredError, TransactionEndedError } from './errors';
import type { SqlParam } from './handle';

/** Requests from the page to the database worker. */
export type Request =
  | { id: number; op: 'open' }
  | { id: number; op: 'run' | 'all' | 'first'; sql: string; params: SqlParam[]; tx: number | null }
  | { id: number; op: 'begin' }
  | { id: number; op: 'end'; tx: number; commit: boolean }
  | { id: number; op: 'flush' };

export interface WireError {
  name: string;
  message: string;
  cause?: string;
}

export type Reply = { id: number; ok: true; value: unknown } | { id: number; ok: false; error: WireError };

/** The reply to "open": whether the stored archive could not be read, and why. */
export interface OpenResult {
  unreadable: string | null;
}

/** Either side of the channel: a worker, the worker's own scope, or a message port. */
export interface Port {
  postMessage(message: unknown): void;
  addEventListener(type: 'message', listener: (event: MessageEvent) => void): void;
  start?(): void;
}

export function toWire(error: unknown): WireError {
  if (!(error instanceof Error)) return { name: 'Error', message: String(error) };
  const wire: WireError = { name: error.name, message: error.message };
  if (error.cause !== undefined) wire.cause = String(error.cause);
  return wire;
}

/** Rebuilds the named errors, so callers on the page can tell them apart as they would in process. */
export function fromWire(wire: WireError): Error {
  switch (wire.name) {
    case 'ArchiveUnreadableError':
      return new ArchiveUnreadableError(wire.cause);
    case 'NotStoredError':
      return new NotStoredError(wire.cause);
    case 'TransactionEndedError':
      return new TransactionEndedError();
    default: {
      const error = new Error(wire.message, wire.cause === undefined ? undefined : { cause: wire.cause });
      error.name = wire.name;
      return error;
    }
  }
}
