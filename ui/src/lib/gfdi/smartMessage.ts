// Smart messages: protobuf payloads carried in PROTOBUF_REQUEST / PROTOBUF_RESPONSE packets with a chunk
// header, acknowledged chunk by chunk and reassembled before a flow sees them; the start-sync request.

import { decodeFields, pbBytes, pbVarint } from './protobuf';
import { concat } from '../bytes/concat';

/** Request id, chunk offset, total length, chunk length. */
export const SMART_HEADER_SIZE = 14;

/** The application's 16-byte identifier, the ASCII text "Sluice eTrex GPS". */
export const APP_UUID: Uint8Array = Uint8Array.from('Sluice eTrex GPS', (c) => c.charCodeAt(0));

export const SYNC_TYPE_FULL = 1;
export const SYNC_TYPE_INCREMENTAL = 2;
export const SYNC_CAPABILITY_ACTIVE_LINES = 2;
export const SYNC_CAPABILITIES_COLLECTION = 30;
export const SYNC_CAPABILITY_DESCRIPTORS: readonly number[] = [4, 8, 2];

export interface SmartMessage {
  data: Uint8Array;
  requestId: number;
}

/** What has arrived of one request id's message: the latest total and the chunks by offset. */
export interface PendingSmartMessage {
  total: number;
  chunks: Map<number, Uint8Array>;
}

/** One packet carrying the whole payload: offset 0, total and chunk length both the payload's length. */
export function wrapSmartMessage(requestId: number, payload: Uint8Array): Uint8Array {
  const packet = new Uint8Array(SMART_HEADER_SIZE + payload.length);
  const v = new DataView(packet.buffer);
  v.setUint16(0, requestId, true);
  v.setUint32(2, 0, true);
  v.setUint32(6, payload.length, true);
  v.setUint32(10, payload.length, true);
  packet.set(payload, SMART_HEADER_SIZE);
  return packet;
}

/** The 8-byte chunk status: request id, offset, two zero bytes. */
export function smartChunkStatus(requestId: number, offset: number): Uint8Array {
  const status = new Uint8Array(8);
  const v = new DataView(status.buffer);
  v.setUint16(0, requestId, true);
  v.setUint32(2, offset, true);
  return status;
}

/** The chunk status acknowledging `packet`, its request id and offset read as far as its bytes reach (0 when
 *  the packet is too short to hold them). */
export function smartChunkStatusFor(packet: Uint8Array): Uint8Array {
  const v = new DataView(packet.buffer, packet.byteOffset, packet.byteLength);
  return smartChunkStatus(packet.length >= 2 ? v.getUint16(0, true) : 0, packet.length >= 6 ? v.getUint32(2, true) : 0);
}

/** Stores the packet's chunk in `pending`; returns the whole message once the stored chunks of its request id
 *  add up to the latest total, and then forgets the entry. Packets shorter than the header are ignored. */
export function onProtobufChunk(pending: Map<number, PendingSmartMessage>, packet: Uint8Array): SmartMessage | null {
  if (packet.length < SMART_HEADER_SIZE) return null;
  const v = new DataView(packet.buffer, packet.byteOffset, packet.byteLength);
  const requestId = v.getUint16(0, true);
  const offset = v.getUint32(2, true);
  const total = v.getUint32(6, true);
  const chunkLength = v.getUint32(10, true);

  let entry = pending.get(requestId);
  if (!entry) {
    entry = { total, chunks: new Map() };
    pending.set(requestId, entry);
  }
  entry.total = total; // the latest packet's total wins
  entry.chunks.set(offset, packet.slice(SMART_HEADER_SIZE, SMART_HEADER_SIZE + chunkLength));

  let stored = 0;
  for (const chunk of entry.chunks.values()) stored += chunk.length;
  if (stored < entry.total) return null;

  const ordered = [...entry.chunks.entries()].sort(([a], [b]) => a - b).map(([, chunk]) => chunk);
  pending.delete(requestId);
  return { data: concat(...ordered), requestId };
}

/** The bytes of every field 22 that carries bytes, in order. */
export function smartField22Payloads(data: Uint8Array): Uint8Array[] {
  return decodeFields(data).flatMap((f) => (f.field === 22 && f.bytes ? [f.bytes] : []));
}

/** The start-sync body: 22 { 1 { 1: sync type, 2: 2, 3: APP_UUID, 4: capabilities (left out when 0),
 *  5 { 1: d, 2: 0 } per descriptor } }. */
export function buildStartSync(
  syncType = SYNC_TYPE_FULL,
  capabilities = SYNC_CAPABILITY_ACTIVE_LINES,
  descriptors: readonly number[] = [],
): Uint8Array {
  const request = concat(
    pbVarint(1, syncType),
    pbVarint(2, 2),
    pbBytes(3, APP_UUID),
    capabilities !== 0 ? pbVarint(4, capabilities) : new Uint8Array(0),
    ...descriptors.map((d) => pbBytes(5, concat(pbVarint(1, d), pbVarint(2, 0)))),
  );
  return pbBytes(22, pbBytes(1, request));
}
