// Management commands over Bluetooth LE: 32-bit codes written to 0x5431, which answers by notification with
// the code in its low byte and bit 31 set on success. Firmware before 0.5.0 has one characteristic per command
// instead. Which form goes out, with or without response, and whether a reply is awaited follow the firmware.
import { TARN_SERVICE_UUID } from '../ble';
import { managementAckSupported, changeIdAckSupported, deviceIdActionSupported, versionGte } from '../gates/firmware';
import { concat } from '../bytes/concat';
import { pack, u32At, writeBytes } from './gatt';
import { exchange } from './managementExchange';

export const ManagementCommand = {
  OpenChamber: 0,
  CloseChamber: 1,
  Reset: 2,
  ResetToBootloader: 3,
  StoreConfigAndRestart: 4,
  FormatSd: 5,
  ScanSensors: 6,
  SensorMonitor: 10,
  SetDeviceId: 11,
  SendUnsentData: 12,
  VexelVersion: 13,
  VexelGetConfig: 14,
  VexelSetConfig: 15,
  MaxChunk: 16,
} as const;

export type ManagementCode = (typeof ManagementCommand)[keyof typeof ManagementCommand];

/** How long a command waits for its acknowledgement, and a board or chunk-size query for its answer. */
export const MANAGEMENT_ACK_TIMEOUT_MS = 3000;
export const MANAGEMENT_QUERY_TIMEOUT_MS = 4000;

export const MANAGEMENT_CHARACTERISTIC = '5431';
export const LEGACY_DEVICE_ID_CHARACTERISTIC = '5342';
const SUCCESS_BIT = 0x80000000;
const MAX_U32 = 0xffffffff;

export const INVALID_DEVICE_ID = 'the instrument id must be a whole number from 0 to 4294967295';

/** Firmware before 0.5.0: the characteristic of each command that had one. */
const LEGACY_CHARACTERISTIC: Partial<Record<ManagementCode, string>> = {
  [ManagementCommand.OpenChamber]: '5333',
  [ManagementCommand.CloseChamber]: '5334',
  [ManagementCommand.Reset]: '5340',
  [ManagementCommand.ResetToBootloader]: '5341',
  [ManagementCommand.StoreConfigAndRestart]: '5313',
  [ManagementCommand.FormatSd]: '5318',
  [ManagementCommand.ScanSensors]: '5370',
};

const hasManagementCharacteristic = (fw: string) => versionGte(fw, 0, 5, 0);
/** From 0.6.10 requests go without response and the maintenance commands are acknowledged. */
const acknowledgedMaintenance = (fw: string) => versionGte(fw, 0, 6, 10);

const u32 = (value: number) => pack(['u32', value]);

/**
 * A reply word for `code`: its bytes and success bit; undefined for another code, or for a success shorter than
 * `minLength`. A refusal carries no answer, so it counts at any length: a board that is not there answers at once
 * instead of after the query's whole time-out.
 */
function replyFor(code: ManagementCode, value: Uint8Array, minLength = 4): { ok: boolean; value: Uint8Array } | undefined {
  if (value.length < 4) return undefined;
  const word = u32At(value, 0);
  if ((word & 0xff) !== code) return undefined;
  const ok = (word & SUCCESS_BIT) !== 0;
  if (ok && value.length < minLength) return undefined;
  return { ok, value };
}

/** The code alone to 0x5431: with response before 0.6.10, without from then on. Rejects when the write fails. */
export function writeManagementCode(deviceId: string, fwVersion: string, code: ManagementCode): Promise<void> {
  return writeBytes(deviceId, TARN_SERVICE_UUID, MANAGEMENT_CHARACTERISTIC, u32(code), !acknowledgedMaintenance(fwVersion));
}

/** A legacy command: the single byte 1, with response. Rejects when the write fails. */
function writeLegacy(deviceId: string, code: ManagementCode): Promise<void> {
  const characteristic = LEGACY_CHARACTERISTIC[code];
  if (!characteristic) return Promise.reject(new Error(`management code ${code} has no legacy form`));
  return writeBytes(deviceId, TARN_SERVICE_UUID, characteristic, Uint8Array.of(1), true);
}

/** The acknowledged form: the request without response, then the reply's success bit; false on a failed write
 *  or after `timeoutMs` without a reply for this code. */
async function acknowledged(
  deviceId: string,
  code: ManagementCode,
  request: Uint8Array = u32(code),
  timeoutMs = MANAGEMENT_ACK_TIMEOUT_MS,
): Promise<boolean> {
  const ok = await exchange({
    deviceId,
    characteristic: MANAGEMENT_CHARACTERISTIC,
    request,
    withResponse: false,
    timeoutMs,
    accept: (value) => replyFor(code, value)?.ok,
  });
  return ok ?? false;
}

/** A board or chunk-size query: the request (with response before 0.6.10), then what `answer` makes of the
 *  reply for this code; null on a refusal, a failed write or after 4000 ms. */
async function query<T>(
  deviceId: string,
  code: ManagementCode,
  request: Uint8Array,
  withResponse: boolean,
  minLength: number,
  answer: (reply: Uint8Array) => T,
): Promise<T | null> {
  return exchange<T | null>({
    deviceId,
    characteristic: MANAGEMENT_CHARACTERISTIC,
    request,
    withResponse,
    timeoutMs: MANAGEMENT_QUERY_TIMEOUT_MS,
    accept: (value) => {
      const reply = replyFor(code, value, minLength);
      if (!reply) return undefined;
      return reply.ok ? answer(reply.value) : null;
    },
  });
}

// ---- the chamber -----------------------------------------------------------------------------------------

function chamber(deviceId: string, fwVersion: string, code: ManagementCode): Promise<void> {
  return hasManagementCharacteristic(fwVersion) ? writeManagementCode(deviceId, fwVersion, code) : writeLegacy(deviceId, code);
}

/** Resolves once written; rejects when the write fails. */
export const bleOpenChamber = (deviceId: string, fwVersion: string) =>
  chamber(deviceId, fwVersion, ManagementCommand.OpenChamber);
export const bleCloseChamber = (deviceId: string, fwVersion: string) =>
  chamber(deviceId, fwVersion, ManagementCommand.CloseChamber);

// ---- restarts ----------------------------------------------------------------------------------------------

async function restart(deviceId: string, fwVersion: string, code: ManagementCode): Promise<void> {
  if (!hasManagementCharacteristic(fwVersion)) return writeLegacy(deviceId, code);
  // Acknowledged from 0.7.3; the outcome is not the caller's: the link ends and the reconnect takes over.
  if (managementAckSupported(fwVersion)) {
    await acknowledged(deviceId, code);
    return;
  }
  return writeManagementCode(deviceId, fwVersion, code);
}

/** Resolves once written, or from 0.7.3 once the reply came or 3000 ms passed; a failed plain write rejects. */
export const bleReset = (deviceId: string, fwVersion: string) => restart(deviceId, fwVersion, ManagementCommand.Reset);
export const bleResetToBootloader = (deviceId: string, fwVersion: string) =>
  restart(deviceId, fwVersion, ManagementCommand.ResetToBootloader);

// ---- maintenance -------------------------------------------------------------------------------------------

async function maintenance(deviceId: string, fwVersion: string, code: ManagementCode): Promise<boolean> {
  if (!hasManagementCharacteristic(fwVersion)) {
    // The upload and the monitor switch have no legacy form: nothing is sent.
    if (!LEGACY_CHARACTERISTIC[code]) return false;
    await writeLegacy(deviceId, code);
    return true;
  }
  if (acknowledgedMaintenance(fwVersion)) return acknowledged(deviceId, code);
  await writeManagementCode(deviceId, fwVersion, code);
  return true;
}

/** From 0.6.10 the reply's success bit (false on a failed write or after 3000 ms); before, true once written. */
export const bleFormatSd = (deviceId: string, fwVersion: string) => maintenance(deviceId, fwVersion, ManagementCommand.FormatSd);
export const bleScanSensors = (deviceId: string, fwVersion: string) =>
  maintenance(deviceId, fwVersion, ManagementCommand.ScanSensors);
export const bleSendUnsentData = (deviceId: string, fwVersion: string) =>
  maintenance(deviceId, fwVersion, ManagementCommand.SendUnsentData);
export const bleToggleSensorMonitor = (deviceId: string, fwVersion: string) =>
  maintenance(deviceId, fwVersion, ManagementCommand.SensorMonitor);

// ---- the instrument id -------------------------------------------------------------------------------------

/**
 * Sets the instrument id: from 0.8.0 code 11 with the id, acknowledged; from 0.7.5 the id to 0x5342 and its
 * echo there (bit 31 set on success); before, the id to 0x5342 with no wait. Answers whether it was taken
 * (true once written where nothing answers); rejects an id that is not an unsigned 32-bit number, and a failed
 * write where no reply is awaited.
 */
export async function bleChangeDeviceId(deviceId: string, fwVersion: string, id: number): Promise<boolean> {
  if (!Number.isInteger(id) || id < 0 || id > MAX_U32) throw new Error(INVALID_DEVICE_ID);
  if (deviceIdActionSupported(fwVersion)) {
    return acknowledged(deviceId, ManagementCommand.SetDeviceId, concat(u32(ManagementCommand.SetDeviceId), u32(id)));
  }
  if (!changeIdAckSupported(fwVersion)) {
    await writeBytes(deviceId, TARN_SERVICE_UUID, LEGACY_DEVICE_ID_CHARACTERISTIC, u32(id), false);
    return true;
  }
  const ok = await exchange({
    deviceId,
    characteristic: LEGACY_DEVICE_ID_CHARACTERISTIC,
    request: u32(id),
    withResponse: false,
    timeoutMs: MANAGEMENT_ACK_TIMEOUT_MS,
    accept: (value) => {
      if (value.length < 4) return undefined;
      const word = u32At(value, 0);
      return (word & ~SUCCESS_BIT) >>> 0 === id ? (word & SUCCESS_BIT) !== 0 : undefined;
    },
  });
  return ok ?? false;
}

// ---- sensor boards and the firmware chunk ------------------------------------------------------------------

/** A board version word: bits 16–23, 8–15 and 0–7 are major, minor and patch (bits 24–31 are not part of it). */
export function decodeVexelVersion(word: number): string {
  return `${(word >>> 16) & 0xff}.${(word >>> 8) & 0xff}.${word & 0xff}`;
}

function board(value: number): number[] {
  if (!Number.isInteger(value) || value < 0 || value > 0xff) throw new Error(`a board field must be a byte, not ${value}`);
  return [value];
}

/** The version of the board of `boardType`, or null. */
export async function bleVexelGetVersion(deviceId: string, fwVersion: string, boardType: number): Promise<string | null> {
  const request = concat(u32(ManagementCommand.VexelVersion), board(boardType));
  return query(deviceId, ManagementCommand.VexelVersion, request, !acknowledgedMaintenance(fwVersion), 8, (r) =>
    decodeVexelVersion(u32At(r, 4)),
  );
}

/** Configuration `configNumber` of the board of `boardType`: the bytes after the reply word, or null. */
export async function bleVexelGetConfig(
  deviceId: string,
  fwVersion: string,
  boardType: number,
  configNumber: number,
): Promise<Uint8Array | null> {
  const request = concat(u32(ManagementCommand.VexelGetConfig), board(boardType), board(configNumber));
  return query(deviceId, ManagementCommand.VexelGetConfig, request, !acknowledgedMaintenance(fwVersion), 4, (r) =>
    r.slice(4),
  );
}

/** Writes configuration `configNumber` of the board of `boardType`; the reply's success bit, false on silence. */
export async function bleVexelSetConfig(
  deviceId: string,
  fwVersion: string,
  boardType: number,
  configNumber: number,
  config: Uint8Array,
): Promise<boolean> {
  const request = concat(u32(ManagementCommand.VexelSetConfig), board(boardType), board(configNumber), config);
  const ok = await query(deviceId, ManagementCommand.VexelSetConfig, request, !acknowledgedMaintenance(fwVersion), 4, () => true);
  return ok ?? false;
}

/** The largest firmware chunk the instrument takes, in bytes; null before 0.9.0 (nothing is written). */
export async function bleTarnMaxChunk(deviceId: string, fwVersion: string): Promise<number | null> {
  if (!versionGte(fwVersion, 0, 9, 0)) return null;
  return query(deviceId, ManagementCommand.MaxChunk, u32(ManagementCommand.MaxChunk), false, 8, (r) => u32At(r, 4));
}
