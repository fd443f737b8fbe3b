import { NotStoredError } from './errors';
import type { Mutex } from './mutex';

interface Waiter {
  seq: number;
  resolve: () => void;
  reject: (error: unknown) => void;
}

export interface SaveTarget {
  /** The image of the database as it is now; called holding the lock. */
  takeImage(): Uint8Array;
  writeImage(bytes: Uint8Array): Promise<void>;
  /**
   * Puts the database back to the last stored image; called holding the lock. Gives true when memory still
   * differs from that image (the schema brought up to date again), which the next write then carries.
   */
  undoUnstored(): Promise<boolean>;
}

/**
 * Writes database images in order, one at a time, and keeps memory from running ahead of storage. Every change
 * gets a sequence number and a waiter at once; a caller's change is done when the first image containing it is
 * stored. Changes made while a write is under way coalesce into the next image. When a write fails, every
 * change since the last stored image is undone in memory and every caller still waiting gets `NotStoredError`:
 * what memory holds is then again what storage holds, and a retry does its work once.
 */
export class SaveQueue {
  private changeSeq = 0;
  private storedSeq = 0;
  private waiters: Waiter[] = [];
  private pumping = false;

  constructor(
    private readonly lock: Mutex,
    private readonly target: SaveTarget,
  ) {}

  /**
   * Records that the in-memory database changed; call holding the lock. Resolves once the change is stored,
   * rejects with `NotStoredError` once it has been undone.
   */
  markChanged(): Promise<void> {
    const seq = ++this.changeSeq;
    return this.waitFor(seq);
  }

  /** Resolves when everything changed so far is stored. */
  flush(): Promise<void> {
    return this.waitFor(this.changeSeq);
  }

  private waitFor(seq: number): Promise<void> {
    if (seq <= this.storedSeq) return Promise.resolve();
    const done = new Promise<void>((resolve, reject) => this.waiters.push({ seq, resolve, reject }));
    void this.pump();
    return done;
  }

  private async pump(): Promise<void> {
    if (this.pumping) return;
    this.pumping = true;
    try {
      while (this.waiters.length > 0) {
        let imageSeq = 0;
        try {
          // The image is taken under the lock, so never in the middle of a transaction.
          const bytes = await this.lock.run(() => {
            imageSeq = this.changeSeq;
            return this.target.takeImage();
          });
          await this.target.writeImage(bytes);
        } catch (failure) {
          await this.lock.run(() => this.undo(failure));
          continue;
        }
        this.storedSeq = Math.max(this.storedSeq, imageSeq);
        const settled = this.waiters.filter((w) => w.seq <= imageSeq);
        this.waiters = this.waiters.filter((w) => w.seq > imageSeq);
        for (const w of settled) w.resolve();
      }
    } finally {
      this.pumping = false;
    }
  }

  /** Under the lock: every change so far is taken back, so every waiter fails. */
  private async undo(failure: unknown): Promise<void> {
    const waiters = this.waiters;
    this.waiters = [];
    let stillDiffers = false;
    try {
      stillDiffers = await this.target.undoUnstored();
    } finally {
      this.storedSeq = this.changeSeq;
      if (stillDiffers) this.changeSeq++;
      for (const w of waiters) w.reject(new NotStoredError(failure));
    }
  }
}
