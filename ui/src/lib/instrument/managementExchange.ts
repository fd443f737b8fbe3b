// One request and its reply by notification: the characteristic is monitored before the request is written,
// the first notification that the caller accepts ends the wait, and the monitor is removed however it ends.
import { b64ToBytes, getBleManager, TARN_SERVICE_UUID } from '../ble';
import { uuidOf, writeBytes } from './gatt';

export interface Exchange<T> {
  deviceId: string;
  characteristic: string;
  request: Uint8Array;
  withResponse: boolean;
  timeoutMs: number;
  /** The answer a notification carries, or undefined when it is not the reply awaited. */
  accept(value: Uint8Array): T | undefined;
}

/** Answers the accepted reply; null when the write fails or no reply came within `timeoutMs` of the write. */
export async function exchange<T>(x: Exchange<T>): Promise<T | null> {
  let settle!: (answer: T | null) => void;
  const answered = new Promise<T | null>((resolve) => (settle = resolve));
  let timer: ReturnType<typeof setTimeout> | null = null;
  const subscription = getBleManager().monitorCharacteristicForDevice(
    x.deviceId,
    TARN_SERVICE_UUID,
    uuidOf(x.characteristic),
    (error, value) => {
      if (error || !value?.value) return;
      const answer = x.accept(b64ToBytes(value.value));
      if (answer !== undefined) settle(answer);
    },
  );
  try {
    // A reply can only be seen once the device notifies: write after the subscription is in place.
    await subscription.subscribed;
    try {
      await writeBytes(x.deviceId, TARN_SERVICE_UUID, x.characteristic, x.request, x.withResponse);
    } catch {
      return null;
    }
    timer = setTimeout(() => settle(null), x.timeoutMs);
    return await answered;
  } finally {
    if (timer !== null) clearTimeout(timer);
    subscription.remove();
  }
}
