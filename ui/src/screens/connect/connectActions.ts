// Connecting from the Connect screen: the instrument link does the work and fills the store; a failure only
// shows the screen's error text.
import { CHAMBER_NOT_INSTRUMENT, connectBleDevice, DISCONNECTED_WHILE_CONNECTING } from '@/lib/instrument/ble';
import { connectNetworkDevice } from '@/lib/instrument/network';
import { useStore, type DeviceEntry } from '@/lib/store';
import { instrumentOperation, whenIdle } from '@/lib/store/deviceOperation';

/** Signal strength passed for a device whose strength is unknown. */
export const UNKNOWN_RSSI = -100;

const endedByDisconnect = (error: unknown) => error instanceof Error && error.message === DISCONNECTED_WHILE_CONNECTING;

/**
 * Runs one attempt unless one runs already (the link marks itself connecting before its first wait); a
 * failure shows as an error snackbar the text `errorText` gives for it. An attempt the operator ended with
 * Disconnect did not fail: it says nothing.
 */
const attempt = whenIdle(instrumentOperation, (connect: () => Promise<void>, errorText: (error: unknown) => string): void => {
  connect().catch((error: unknown) => {
    if (endedByDisconnect(error)) return;
    console.warn('[connect] connection failed:', error);
    useStore.getState().showSnackbar(errorText(error), 'err');
  });
});

export interface BleErrorTexts {
  /** Any failure but the one below. */
  failed: string;
  /** The device is an accumulation chamber. */
  chamber: string;
}

export function connectBleEntry(entry: DeviceEntry, texts: BleErrorTexts): void {
  attempt(
    () => connectBleDevice(entry.id, entry.name, entry.rssi ?? UNKNOWN_RSSI, { discover: false }),
    (error) => (error instanceof Error && error.message === CHAMBER_NOT_INSTRUMENT ? texts.chamber : texts.failed),
  );
}

/** `host` as typed or picked; the link trims it and completes a bare name. */
export function connectNetworkHost(host: string, errorText: string): void {
  attempt(() => connectNetworkDevice(host), () => errorText);
}
