/**
 * The stored archive exists but could not be read: IndexedDB refused the read, the stored value is not an
 * image, or SQLite refuses the image. The stored bytes are left untouched, and every statement is refused with
 * this error, so the archive is never shown as empty and an empty image can never replace it.
 */
export class ArchiveUnreadableError extends Error {
  readonly code = 'archiveUnreadable';
  constructor(cause: unknown) {
    super('The archive could not be read; it is kept as it is and nothing is accepted until it can be.', { cause });
    this.name = 'ArchiveUnreadableError';
  }
}

/**
 * The change could not be stored, so it was undone in memory: the database is again what the stored image
 * holds. A retry does the whole work again, exactly once.
 */
export class NotStoredError extends Error {
  readonly code = 'notStored';
  constructor(cause: unknown) {
    super('The change could not be stored and was undone.', { cause });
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
