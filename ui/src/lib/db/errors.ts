/**
 * The stored archive exists but could not be read. The database then runs empty in memory and refuses
 * every write, so an empty image can never replace the archive that is still on disk.
 */
export class ArchiveUnreadableError extends Error {
  readonly code = 'archiveUnreadable';
  constructor(cause: unknown) {
    super('The archive could not be read; changes are not accepted until it can be.', { cause });
    this.name = 'ArchiveUnreadableError';
  }
}

/**
 * The change is made in memory but its image has not reached the indexed storage. The next save retries it;
 * `lastInsertRowId` names the row an insert created, so a retry can find it instead of inserting again.
 */
export class NotStoredError extends Error {
  readonly code = 'notStored';
  lastInsertRowId: number | null = null;
  constructor(cause: unknown) {
    super('Not yet stored: the change is kept in memory and will be written by the next save.', { cause });
    this.name = 'NotStoredError';
  }
}

/** A statement was issued through a transaction handle after its transaction had ended. */
export class TransactionEndedError extends Error {
  constructor() {
    super('The transaction has already ended.');
    this.name = 'TransactionEndedError';
  }
}
