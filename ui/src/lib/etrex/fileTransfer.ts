// The handheld's files: the download request, its answer, and the directory file.
import { GarminMessage } from '@/lib/gfdi';

export const DIRECTORY_FILE_INDEX = 0;
export const DEVICE_XML_FILE_INDEX = 65533;
export const FIT_TYPE_ACTIVITY = 4;
/** Chunk header bytes before the file data in a FILE_TRANSFER_DATA_2 payload. */
export const CHUNK_HEADER_BYTES = 8;

const DIRECTORY_HEADER_BYTES = 16;
const DIRECTORY_ENTRY_BYTES = 16;

export interface DirectoryEntry {
  index: number;
  fitType: number;
  flags: number;
  size: number;
  stamp: number;
}

const viewOf = (bytes: Uint8Array) => new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength);

/** The DOWNLOAD_REQUEST payload for one file. */
export function buildDownloadRequest(fileIndex: number): Uint8Array {
  const payload = Uint8Array.from([0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 1]);
  viewOf(payload).setUint16(0, fileIndex, true);
  return payload;
}

/** The acknowledged type and the file's total size of a RESPONSE payload, or null when it is too short. */
export function parseDownloadResponse(payload: Uint8Array): { acknowledged: number; size: number } | null {
  if (payload.length < 8) return null;
  const view = viewOf(payload);
  return { acknowledged: view.getUint16(0, true), size: view.getUint32(4, true) };
}

/** True when the RESPONSE payload answers a download request. */
export const isDownloadAnswer = (payload: Uint8Array) =>
  parseDownloadResponse(payload)?.acknowledged === GarminMessage.DOWNLOAD_REQUEST;

/** The entries of the directory file; all-zero entries and a short trailing part are skipped. */
export function parseDirectory(bytes: Uint8Array): DirectoryEntry[] {
  const view = viewOf(bytes);
  const entries: DirectoryEntry[] = [];
  for (let at = DIRECTORY_HEADER_BYTES; at + DIRECTORY_ENTRY_BYTES <= bytes.length; at += DIRECTORY_ENTRY_BYTES) {
    const index = view.getUint16(at, true);
    const typeWord = view.getUint16(at + 2, true);
    const size = view.getUint32(at + 8, true);
    if (index === 0 && typeWord === 0 && size === 0) continue;
    entries.push({ index, fitType: typeWord >> 8, flags: typeWord & 0xff, size, stamp: view.getUint32(at + 12, true) });
  }
  return entries;
}
