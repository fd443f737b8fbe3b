// The Cuvelo's calibration block: its gas-sensor constants as one 30-byte record on 0x5500.
import { TARN_SERVICE_UUID } from '../ble';
import type { InstrumentInfo } from '../store/types';
import { pack, readBytes, writeBytes } from './gatt';
import { MANAGEMENT_CHARACTERISTIC, ManagementCommand } from './management';

export const CUVELO_CONFIG_SIZE = 30;
export const CUVELO_CHARACTERISTIC = '5500';
export const GAS_COMP_FLAG_TEMP = 1;
export const GAS_COMP_FLAG_RH = 2;

export interface CuveloConfig {
  ch4A: number;
  ch4B: number;
  ch4HumComp: boolean;
  sgxCompFlags: number;
  sgxTCal: number;
  sgxRhCal: number;
  sgxBeta: number;
  sgxZ1: number;
  sgxZ2: number;
}

const F32_FIELDS = [
  ['sgxTCal', 10],
  ['sgxRhCal', 14],
  ['sgxBeta', 18],
  ['sgxZ1', 22],
  ['sgxZ2', 26],
] as const;

export const isCuvelo = (instrument: Pick<InstrumentInfo, 'model'> | null) => instrument?.model === 'Cuvelo';

export function encodeCuveloConfig(c: CuveloConfig): Uint8Array {
  const out = new Uint8Array(CUVELO_CONFIG_SIZE);
  const view = new DataView(out.buffer);
  view.setFloat32(0, c.ch4A, true);
  view.setFloat32(4, c.ch4B, true);
  view.setUint8(8, c.ch4HumComp ? 1 : 0);
  view.setUint8(9, c.sgxCompFlags & 0xff);
  for (const [key, offset] of F32_FIELDS) view.setFloat32(offset, c[key], true);
  return out;
}

/** The fields of a block of at least 30 bytes; null for a shorter one. */
export function decodeCuveloConfig(b: Uint8Array): CuveloConfig | null {
  if (b.length < CUVELO_CONFIG_SIZE) return null;
  const view = new DataView(b.buffer, b.byteOffset, b.byteLength);
  const f32 = (o: number) => view.getFloat32(o, true);
  return {
    ch4A: f32(0),
    ch4B: f32(4),
    ch4HumComp: b[8] !== 0,
    sgxCompFlags: b[9]!,
    sgxTCal: f32(10),
    sgxRhCal: f32(14),
    sgxBeta: f32(18),
    sgxZ1: f32(22),
    sgxZ2: f32(26),
  };
}

/** The block, or null when it cannot be read or is short. */
export async function readCuveloConfig(deviceId: string): Promise<CuveloConfig | null> {
  const b = await readBytes(deviceId, TARN_SERVICE_UUID, CUVELO_CHARACTERISTIC);
  return b ? decodeCuveloConfig(b) : null;
}

/** Writes the block with response; rejects when the write fails. */
export function writeCuveloConfig(deviceId: string, c: CuveloConfig): Promise<void> {
  return writeBytes(deviceId, TARN_SERVICE_UUID, CUVELO_CHARACTERISTIC, encodeCuveloConfig(c), true);
}

const code = (c: number) => pack(['u32', c]);

/** Store the configuration and restart (code 4), without response. */
export const cuveloSaveConfig = (deviceId: string) =>
  writeBytes(deviceId, TARN_SERVICE_UUID, MANAGEMENT_CHARACTERISTIC, code(ManagementCommand.StoreConfigAndRestart), false);

/** Restart (code 2), without response. */
export const cuveloReset = (deviceId: string) =>
  writeBytes(deviceId, TARN_SERVICE_UUID, MANAGEMENT_CHARACTERISTIC, code(ManagementCommand.Reset), false);
