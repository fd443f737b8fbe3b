// Byte and UUID helpers shared by every Bluetooth LE user.

/** The flux-chamber instrument's primary service. */
export const TARN_SERVICE_UUID = '00005300-0000-1000-8000-00805f9b34fb';

/**
 * Whether a scanned device advertised `serviceUuid` itself. The host's scan filter compares only the first six
 * characters, so a scan for the instrument's 0x5300 also reports the chamber's 0x5301 and the other way round.
 */
export function advertises(device: { serviceUuids?: readonly string[] | null }, serviceUuid: string): boolean {
  const wanted = serviceUuid.toLowerCase();
  return (device.serviceUuids ?? []).some((u) => u.toLowerCase() === wanted);
}

/** A 16-bit id (four hexadecimal digits, inserted unchanged) in the Bluetooth base UUID. */
export function u16(id: string): string {
  return `0000${id}-0000-1000-8000-00805f9b34fb`;
}

/** Standard base64 to bytes; each decoded character code is one byte. */
export function b64ToBytes(b64: string): Uint8Array {
  const text = atob(b64);
  const bytes = new Uint8Array(text.length);
  for (let i = 0; i < text.length; i++) bytes[i] = text.charCodeAt(i);
  return bytes;
}

/** The decoded bytes in a view from which callers read little-endian fields. */
export function b64ToDataView(b64: string): DataView {
  const bytes = b64ToBytes(b64);
  return new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength);
}

// Large enough to be quick, small enough that spreading it into one call never overflows the stack.
const CHUNK = 0x8000;

/** Exactly the bytes under the view, as standard base64 with padding. */
export function dataViewToB64(view: DataView): string {
  const bytes = new Uint8Array(view.buffer, view.byteOffset, view.byteLength);
  let text = '';
  for (let i = 0; i < bytes.length; i += CHUNK) {
    text += String.fromCharCode(...bytes.subarray(i, i + CHUNK));
  }
  return btoa(text);
}

/** The text without its trailing NUL characters; NULs elsewhere stay. */
export function stripTrailingNul(text: string): string {
  let end = text.length;
  while (end > 0 && text.charCodeAt(end - 1) === 0) end--;
  return text.slice(0, end);
}
