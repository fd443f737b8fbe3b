// A characteristic that answers requests by notification: monitored while the channel is open; each request
// writes its bytes and waits for the first notification that answers it. A firmware transport keeps one open for
// the whole update; a single management exchange opens one for its request.
import { b64ToBytes, getBleManager, type MonitorSubscription } from '../ble';
import { uuidOf, writeBytes } from './gatt';

interface Waiter {
  /** Whether a notification answers the request: undefined when it does not. */
  answer: (value: Uint8Array) => unknown;
  settle: (answer: unknown) => void;
}

export class NotifyChannel {
  private readonly subscription: MonitorSubscription;
  private waiter: Waiter | null = null;
  private closed = false;

  constructor(
    private readonly deviceId: string,
    private readonly service: string,
    private readonly characteristic: string,
  ) {
    this.subscription = getBleManager().monitorCharacteristicForDevice(deviceId, service, uuidOf(characteristic), (error, value) => {
      if (error || !value?.value) return;
      const bytes = b64ToBytes(value.value);
      const w = this.waiter;
      if (!w || bytes.length === 0) return;
      const answer = w.answer(bytes);
      if (answer !== undefined) w.settle(answer);
    });
  }

  /** Whether the device was asked to notify. */
  ready(): Promise<boolean> {
    return this.subscription.subscribed;
  }

  /**
   * Writes the request and waits for the first notification `accept` takes; null on a failed write, after
   * `timeoutMs`, or when the channel closes. A newer request takes the waiter over.
   */
  request(bytes: Uint8Array, withResponse: boolean, timeoutMs: number, accept: (value: Uint8Array) => boolean = () => true): Promise<Uint8Array | null> {
    return this.exchange(bytes, withResponse, timeoutMs, (value) => (accept(value) ? value : undefined));
  }

  /**
   * Writes the request and answers what `answer` makes of the first notification it does not answer undefined
   * for; null on a failed write, after `timeoutMs` from the write, or when the channel closes. A newer request
   * takes the waiter over.
   */
  exchange<T>(bytes: Uint8Array, withResponse: boolean, timeoutMs: number, answer: (value: Uint8Array) => T | undefined): Promise<T | null> {
    return new Promise<T | null>((resolve) => {
      if (this.closed) return resolve(null);
      let timer: ReturnType<typeof setTimeout> | null = null;
      const waiter: Waiter = {
        answer,
        settle: (value) => {
          if (timer !== null) clearTimeout(timer);
          if (this.waiter === waiter) this.waiter = null;
          resolve(value as T | null);
        },
      };
      this.waiter = waiter;
      writeBytes(this.deviceId, this.service, this.characteristic, bytes, withResponse).then(
        () => {
          if (this.waiter === waiter) timer = setTimeout(() => waiter.settle(null), timeoutMs);
        },
        () => waiter.settle(null),
      );
    });
  }

  close(): void {
    this.closed = true;
    this.waiter?.settle(null);
    this.subscription.remove();
  }
}
