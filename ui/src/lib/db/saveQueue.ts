import { NotStoredError } from './errors';
import type { Mutex } from './mutex';

interface Waiter {
  seq: number;
  resolve: () => void;
  reject: (error: unknown) => void;
}

/**
 * Writes database images in order, one at a time. Every change gets a sequence number; a caller waits for
 * the first image that contains its change. While a write is under way, later changes coalesce into the
 * next (newest) image. A failed write rejects the callers whose changes it carried with `NotStoredError`;
 * their changes stay in memory and the next image written carries them.
 */
export class SaveQueue {
  private changeSeq = 0;
  private storedSeq = 0;
  private waiters: Waiter[] = [];
  private pumping = false;

  constructor(
    private readonly lock: Mutex,
    private readonly takeImage: () => Uint8Array,
    private readonly writeImage: (bytes: Uint8Array) => Promise<void>,
  ) {}

  /** Records that the in-memory database changed; call while holding the lock. */
  markChanged(): number {
    return ++this.changeSeq;
  }

  get pendingChanges(): boolean {
    return this.changeSeq > this.storedSeq;
  }

  /** Resolves when an image containing change `seq` is stored. */
  whenStored(seq: number): Promise<void> {
    if (seq <= this.storedSeq) return Promise.resolve();
    return new Promise((resolve, reject) => {
      this.waiters.push({ seq, resolve, reject });
      void this.pump();
    });
  }

  /** Resolves when everything changed so far is stored. */
  flush(): Promise<void> {
    return this.whenStored(this.changeSeq);
  }

  private async pump(): Promise<void> {
    if (this.pumping) return;
    this.pumping = true;
    try {
      while (this.waiters.length > 0) {
        let imageSeq = 0;
        let failure: unknown = null;
        try {
          // The image is taken under the lock, so never in the middle of a transaction.
          const bytes = await this.lock.run(() => {
            imageSeq = this.changeSeq;
            return this.takeImage();
          });
          await this.writeImage(bytes);
          this.storedSeq = Math.max(this.storedSeq, imageSeq);
        } catch (error) {
          failure = error;
        }
        const settled = this.waiters.filter((w) => w.seq <= imageSeq);
        this.waiters = this.waiters.filter((w) => w.seq > imageSeq);
        for (const w of settled) {
          if (failure === null) w.resolve();
          else w.reject(new NotStoredError(failure));
        }
      }
    } finally {
      this.pumping = false;
    }
  }
}
