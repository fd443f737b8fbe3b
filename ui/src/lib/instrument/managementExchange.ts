// One request and its reply by notification: the characteristic is monitored before the request is written,
// the first notification that the caller accepts ends the wait, and the monitor is removed however it ends.
import { TARN_SERVICE_UUID } from '../ble';
import { NotifyChannel } from './notifyChannel';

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
  const channel = new NotifyChannel(x.deviceId, TARN_SERVICE_UUID, x.characteristic);
  try {
    // A reply can only be seen once the device notifies: write after the subscription is in place.
    await channel.ready();
    return await channel.exchange(x.request, x.withResponse, x.timeoutMs, (value) => x.accept(value));
  } finally {
    channel.close();
  }
}
