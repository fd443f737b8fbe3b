// One characteristic of a firmware transport: monitored for the whole update; each step writes its request and
// waits for the notification that answers it.
import { b64ToBytes, getBleManager, type MonitorSubscription } from '../ble';
import { uuidOf, writeBytes } from '../instrument/gatt';

interface Waiter {
  accept: (value: Uint8Array) => boolean;
  settle: (value: Uint8Array | null) => void;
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
      if (w && bytes.length > 0 && w.accept(bytes)) w.settle(bytes);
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
    return new Promise((resolve) => {
      if (this.closed) return resolve(null);
      let timer: ReturnType<typeof setTimeout> | null = null;
      const waiter: Waiter = {
        accept,
        settle: (value) => {
          if (timer !== null) clearTimeout(timer);
          if (this.waiter === waiter) this.waiter = null;
          resolve(value);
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

export function le(...fields: ['u8' | 'u16' | 'u32', number][]): Uint8Array {
  const out = new Uint8Array(fields.reduce((n, [t]) => n + (t === 'u8' ? 1 : t === 'u16' ? 2 : 4), 0));
  const view = new DataView(out.buffer);
  let o = 0;
  for (const [t, v] of fields) {
    if (t === 'u8') view.setUint8(o++, v);
    else if (t === 'u16') (view.setUint16(o, v, true), (o += 2));
    else (view.setUint32(o, v >>> 0, true), (o += 4));
  }
  return out;
}

export function concat(a: Uint8Array, b: Uint8Array): Uint8Array {
  const out = new Uint8Array(a.length + b.length);
  out.set(a);
  out.set(b, a.length);
  return out;
}

export const u32At = (b: Uint8Array, o: number) => new DataView(b.buffer, b.byteOffset, b.byteLength).getUint32(o, true);
