// The three firmware transports over Bluetooth LE: A (start, chunk and install characteristics), B (actions on
// the management characteristic) and C (sensor boards through the instrument).
import { getBleManager, TARN_SERVICE_UUID } from '../ble';
import { versionGte } from '../gates/firmware';
import { CHAMBER_SERVICE_UUID } from '../instrument/chamber';
import { concat } from '../bytes/concat';
import { bytesToB64, pack, u32At } from '../instrument/gatt';
import { bleTarnMaxChunk } from '../instrument/management';
import { NotifyChannel } from '../instrument/notifyChannel';
import type { FwTransport } from './run';

export const FW_STEP_TIMEOUT_MS = 15000;
export const FW_INSTALL_TIMEOUT_MS = 60000;
export const FW_CHUNK_QUERY_TIMEOUT_MS = 4000;
const MIN_CHUNK = 16;
const MAX_CHUNK = 234;
const MAX_BOARD_CHUNK = 186;
/** A and C count chunks in 16 bits. */
const U16_CHUNKS = 0xffff;
const SUCCESS_BIT = 0x80000000;

const Action = { MaxChunk: 16, Start: 17, Chunk: 18, Install: 19 } as const;

/** The chunk size the link's MTU allows: the reported MTU (else 23) less 11, within 16 to 234. */
async function mtuChunkSize(deviceId: string): Promise<number> {
  let mtu = 23;
  try {
    const device = (await getBleManager().requestMTUForDevice(deviceId, 247)) as { mtu?: unknown };
    if (typeof device.mtu === 'number' && device.mtu > 0) mtu = device.mtu;
  } catch {
    // The desktop manager does not negotiate: 23.
  }
  return Math.min(MAX_CHUNK, Math.max(MIN_CHUNK, mtu - 11));
}

/** Channels that every step of a transport waits on; all of them are ready or the transport is not built. */
async function channels(deviceId: string, service: string, ids: string[]): Promise<NotifyChannel[]> {
  const list = ids.map((id) => new NotifyChannel(deviceId, service, id));
  const ready = await Promise.all(list.map((c) => c.ready()));
  if (ready.every(Boolean)) return list;
  for (const c of list) c.close();
  throw new Error('the firmware characteristics could not be monitored');
}

const answered = (reply: Uint8Array | null) => reply !== null;

/** Transport A on `service`: 0x5380 start, 0x5381 chunks, 0x5382 install. */
async function threeCharacteristics(deviceId: string, service: string, reportedChunk: () => Promise<number | null>): Promise<FwTransport> {
  let chunkSize = await mtuChunkSize(deviceId);
  const reported = await reportedChunk();
  if (reported !== null && reported > 0) chunkSize = Math.min(MAX_CHUNK, reported);
  const [start, chunk, install] = await channels(deviceId, service, ['5380', '5381', '5382']);
  return {
    chunkSize,
    maxChunks: U16_CHUNKS,
    start: async (size) => answered(await start!.request(pack(['u32', size]), true, FW_STEP_TIMEOUT_MS)),
    sendChunk: async (index, bytes) =>
      answered(await chunk!.request(concat(pack(['u32', bytes.length], ['u32', index]), bytes), false, FW_STEP_TIMEOUT_MS)),
    install: async (count, crc) => answered(await install!.request(pack(['u16', count], ['u32', crc]), false, FW_INSTALL_TIMEOUT_MS)),
    close: () => [start, chunk, install].forEach((c) => c!.close()),
  };
}

/** Transport B on `service`: actions 16 to 19 over 0x5431, each answered by a reply word for the action. */
async function actions(deviceId: string, service: string): Promise<FwTransport> {
  const [mgmt] = await channels(deviceId, service, ['5431']);
  const act = async (action: number, arg: number | null, data: Uint8Array, timeoutMs: number) => {
    const head = arg === null ? pack(['u32', action]) : pack(['u32', action], ['u32', arg]);
    const reply = await mgmt!.request(concat(head, data), false, timeoutMs, (v) => v.length >= 4 && (u32At(v, 0) & 0xff) === action);
    if (!reply || (u32At(reply, 0) & SUCCESS_BIT) === 0) return null;
    return reply.length >= 8 ? u32At(reply, 4) : 0;
  };
  const reported = await act(Action.MaxChunk, null, new Uint8Array(0), FW_CHUNK_QUERY_TIMEOUT_MS);
  const none = new Uint8Array(0);
  return {
    chunkSize: reported !== null && reported > 0 ? Math.min(MAX_CHUNK, reported) : MIN_CHUNK,
    firstChunk: 1,
    start: async (_size, count) => (await act(Action.Start, count, none, FW_STEP_TIMEOUT_MS)) !== null,
    sendChunk: async (index, bytes) => (await act(Action.Chunk, index, bytes, FW_STEP_TIMEOUT_MS)) !== null,
    install: async (_count, crc) => (await act(Action.Install, crc, none, FW_INSTALL_TIMEOUT_MS)) !== null,
    close: () => mgmt!.close(),
  };
}

/** The instrument's own firmware: A, with the largest chunk it reports (firmware 0.9.0 and later). */
export function bleTarnFwTransport(deviceId: string, fwVersion: string): Promise<FwTransport> {
  return threeCharacteristics(deviceId, TARN_SERVICE_UUID, () => bleTarnMaxChunk(deviceId, fwVersion).catch(() => null));
}

/** The Cuvelo: B on the instrument's service. */
export function bleCuveloFwTransport(deviceId: string): Promise<FwTransport> {
  return actions(deviceId, TARN_SERVICE_UUID);
}

/** A chamber 0.9.x reports its largest chunk when u32 1 is written to its 0x5431. */
async function chamberMaxChunk(deviceId: string): Promise<number | null> {
  const [mgmt] = await channels(deviceId, CHAMBER_SERVICE_UUID, ['5431']);
  try {
    const reply = await mgmt!.request(pack(['u32', 1]), false, FW_CHUNK_QUERY_TIMEOUT_MS, (v) => v.length >= 4);
    return reply ? u32At(reply, 0) : null;
  } finally {
    mgmt!.close();
  }
}

/** The accumulation chamber: A below firmware 1.0.0 (its largest chunk asked from 0.9.0), B from 1.0.0. */
export function bleChamberFwTransport(deviceId: string, chamberFw: string): Promise<FwTransport> {
  if (versionGte(chamberFw, 1, 0, 0)) return actions(deviceId, CHAMBER_SERVICE_UUID);
  return threeCharacteristics(deviceId, CHAMBER_SERVICE_UUID, async () =>
    versionGte(chamberFw, 0, 9, 0) ? chamberMaxChunk(deviceId).catch(() => null) : null,
  );
}

/**
 * Transport C, a sensor board through the instrument: chunks as base64 text in whole 3-byte groups
 * (3 × ⌊size ÷ 4⌋ of the larger of the MTU-based size and the instrument's largest chunk), at most 186 bytes.
 */
export async function bleVexelFwTransport(deviceId: string, boardType: number, fwVersion: string): Promise<FwTransport> {
  const reported = await bleTarnMaxChunk(deviceId, fwVersion).catch(() => null);
  const base = Math.max(await mtuChunkSize(deviceId), reported ?? 0);
  const chunkSize = Math.min(MAX_BOARD_CHUNK, 3 * Math.floor(base / 4));
  const [start, chunk, install] = await channels(deviceId, TARN_SERVICE_UUID, ['5383', '5384', '5385']);
  const ascii = new TextEncoder();
  return {
    chunkSize,
    firstChunk: 0,
    maxChunks: U16_CHUNKS,
    start: async (_size, count) => answered(await start!.request(pack(['u32', count], ['u8', boardType]), false, FW_STEP_TIMEOUT_MS)),
    sendChunk: async (index, bytes) => {
      const text = ascii.encode(bytesToB64(bytes));
      const head = new Uint8Array(8);
      new DataView(head.buffer).setUint16(0, index, false);
      head[2] = text.length;
      return answered(await chunk!.request(concat(head, text), false, FW_STEP_TIMEOUT_MS));
    },
    install: async (count, crc) => answered(await install!.request(pack(['u16', count], ['u32', crc]), false, FW_INSTALL_TIMEOUT_MS)),
    close: () => [start, chunk, install].forEach((c) => c!.close()),
  };
}
