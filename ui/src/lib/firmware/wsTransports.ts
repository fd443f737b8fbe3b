// The two firmware transports over the network instrument: D for the instrument, E for its boards.
import { versionGte } from '../gates/firmware';
import { WS_FW_INSTALL_TIMEOUT_MS, WsCommand, wsRequest, wsRequestRaw } from '../instrument/network';
import { bytesToB64 } from '../instrument/gatt';
import type { FwTransport } from './run';

export const WS_TARN_CHUNK = 10240;
export const WS_VEXEL_CHUNK = 180;

/** How many digits the instrument reads as a chunk index: three from firmware 0.5.1, two before. */
const indexDigits = (fwVersion: string) => (versionGte(fwVersion, 0, 5, 1) ? 3 : 2);

/** "ufc", the zero-padded index, a blank and the chunk's base64. */
export function tarnChunkText(fwVersion: string, index: number, bytes: Uint8Array): string {
  return `ufc${String(index).padStart(indexDigits(fwVersion), '0')} ${bytesToB64(bytes)}`;
}

export function wsTarnFwTransport(fwVersion: string): FwTransport {
  return {
    chunkSize: WS_TARN_CHUNK,
    firstChunk: 1,
    // Chunks count from 1 in as many digits as the firmware reads: 99 or 999 at most; a longer index would be
    // read as another chunk.
    maxChunks: 10 ** indexDigits(fwVersion) - 1,
    start: async () => (await wsRequest({ c: WsCommand.StartFwUpdate })) !== null,
    sendChunk: (index, bytes) => wsRequestRaw(tarnChunkText(fwVersion, index, bytes)),
    install: async (count, crc) => (await wsRequest({ c: WsCommand.InstallFwUpdate, v: count, r: crc }, WS_FW_INSTALL_TIMEOUT_MS)) !== null,
    close: () => undefined,
  };
}

export function wsVexelFwTransport(boardType: number): FwTransport {
  return {
    chunkSize: WS_VEXEL_CHUNK,
    firstChunk: 0,
    start: async (_size, count) => (await wsRequest({ c: WsCommand.StartVexelFwUpdate, v: count, t: boardType, s: WS_VEXEL_CHUNK })) !== null,
    sendChunk: (index, bytes) => wsRequestRaw(`aufc${index} ${bytesToB64(bytes)}`),
    install: async (count, crc) =>
      (await wsRequest({ c: WsCommand.InstallVexelFwUpdate, v: count, r: crc }, WS_FW_INSTALL_TIMEOUT_MS)) !== null,
    close: () => undefined,
  };
}
