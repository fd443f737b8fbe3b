// Small helpers over the Bluetooth LE manager: reads that answer bytes or nothing, writes of bytes, and
// little-endian fields.
import { b64ToBytes, dataViewToB64, getBleManager, u16 } from '../ble';

/** A 16-bit id ("5300") or a full UUID, as the manager takes it. */
export function uuidOf(id: string): string {
  return id.length === 4 ? u16(id) : id;
}

/** Reads a characteristic; rejects with the manager's error. An empty or missing value answers empty bytes. */
export async function readOrThrow(deviceId: string, service: string, characteristic: string): Promise<Uint8Array> {
  const { value } = await getBleManager().readCharacteristicForDevice(deviceId, service, uuidOf(characteristic));
  return value ? b64ToBytes(value) : new Uint8Array(0);
}

/** Reads a characteristic; a failed read or an empty value answers null (no failure is reported). */
export async function readBytes(deviceId: string, service: string, characteristic: string): Promise<Uint8Array | null> {
  try {
    const bytes = await readOrThrow(deviceId, service, characteristic);
    return bytes.length > 0 ? bytes : null;
  } catch {
    return null;
  }
}

export async function writeBytes(
  deviceId: string,
  service: string,
  characteristic: string,
  bytes: Uint8Array,
  withResponse: boolean,
): Promise<void> {
  const manager = getBleManager();
  const value = bytesToB64(bytes);
  const uuid = uuidOf(characteristic);
  if (withResponse) await manager.writeCharacteristicWithResponseForDevice(deviceId, service, uuid, value);
  else await manager.writeCharacteristicWithoutResponseForDevice(deviceId, service, uuid, value);
}

export const bytesToB64 = (bytes: Uint8Array) => dataViewToB64(view(bytes));

const view = (b: Uint8Array) => new DataView(b.buffer, b.byteOffset, b.byteLength);

export const u16At = (b: Uint8Array, offset: number) => view(b).getUint16(offset, true);
export const u32At = (b: Uint8Array, offset: number) => view(b).getUint32(offset, true);
export const i32At = (b: Uint8Array, offset: number) => view(b).getInt32(offset, true);
export const f32At = (b: Uint8Array, offset: number) => view(b).getFloat32(offset, true);
export const i64At = (b: Uint8Array, offset: number) => Number(view(b).getBigInt64(offset, true));

/** A little-endian field to write: its wire type and value. */
export type LeField = ['u8' | 'u16' | 'u32' | 'i32' | 'f32', number];

const WIDTH: Record<LeField[0], number> = { u8: 1, u16: 2, u32: 4, i32: 4, f32: 4 };

/** The fields one after another, little-endian; integers go in as DataView writes them (modulo their width). */
export function pack(...fields: LeField[]): Uint8Array {
  const out = new Uint8Array(fields.reduce((n, [t]) => n + WIDTH[t], 0));
  const v = view(out);
  let o = 0;
  for (const [t, x] of fields) {
    if (t === 'u8') v.setUint8(o, x);
    else if (t === 'u16') v.setUint16(o, x, true);
    else if (t === 'u32') v.setUint32(o, x, true);
    else if (t === 'i32') v.setInt32(o, x, true);
    else v.setFloat32(o, x, true);
    o += WIDTH[t];
  }
  return out;
}

const utf8 = new TextDecoder('utf-8');
export const utf8Text = (b: Uint8Array) => utf8.decode(b);

/** A model and version block: a model byte, then major, minor and patch as u16; null when shorter than 7 bytes. */
export function versionFromBlock(b: Uint8Array | null): string | null {
  if (!b || b.length < 7) return null;
  return `${u16At(b, 1)}.${u16At(b, 3)}.${u16At(b, 5)}`;
}
