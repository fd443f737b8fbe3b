// Connecting from the Connect screen: the instrument link does the work and fills the store; a failure only
// shows the screen's error text.
import { connectBleDevice } from '@/lib/instrument/ble';
import { connectNetworkDevice } from '@/lib/instrument/network';
import { useStore, type DeviceEntry } from '@/lib/store';

/** Signal strength passed for a device whose strength is unknown. */
export const UNKNOWN_RSSI = -100;

/** Runs one attempt unless one runs already; a failure shows `errorText` as an error snackbar. */
function attempt(connect: () => Promise<void>, errorText: string): void {
  if (useStore.getState().connecting) return;
  connect().catch((error: unknown) => {
    console.warn('[connect] connection failed:', error);
    useStore.getState().showSnackbar(errorText, 'err');
  });
}

export function connectBleEntry(entry: DeviceEntry, errorText: string): void {
  attempt(() => connectBleDevice(entry.id, entry.name, entry.rssi ?? UNKNOWN_RSSI, { discover: false }), errorText);
}

/** `host` as typed or picked; the link trims it and completes a bare name. */
export function connectNetworkHost(host: string, errorText: string): void {
  attempt(() => connectNetworkDevice(host), errorText);
}
