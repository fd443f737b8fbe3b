// The handheld's files as its file service hands them out: the directory (file 0), the device manifest (file
// 65533) and recorded activities as FIT files, each sent as one zlib stream cut into FILE_TRANSFER_DATA_2 chunks.
import { deflateSync } from 'node:zlib';
import { crc16 } from './gfdi.js';
import type { RawPoint } from './points.js';
import type { Bytes } from './proto.js';

export const DIRECTORY_INDEX = 0;
export const MANIFEST_INDEX = 65533;
export const FIT_TYPE_ACTIVITY = 4;
/** The fixed bytes after the file index of a download request. */
export const DOWNLOAD_REQUEST_TAIL = '000000000100000000000001';

/** Seconds from the Unix epoch to the FIT epoch, 1989-12-31 00:00 UTC. */
const FIT_EPOCH_S = 631_065_600;
const RECORD = 20;

export interface HandheldFile { index: number; fitType: number; flags: number; stamp: number; data: Bytes }

/**
 * A FIT activity: a 14-byte header, one definition of the record message (timestamp, latitude, longitude,
 * enhanced altitude), one record per point, and the file's CRC-16.
 */
export function fitActivity(points: RawPoint[]): Bytes {
  const def = [253, 4, 0x86, 0, 4, 0x85, 1, 4, 0x85, 78, 4, 0x86];
  const records = new Uint8Array(6 + def.length + points.length * 17);
  const v = new DataView(records.buffer);
  records.set([0x40, 0, 0, RECORD & 0xff, RECORD >> 8, def.length / 3, ...def]);
  let at = 6 + def.length;
  for (const p of points) {
    records[at] = 0x00;
    v.setUint32(at + 1, p.timeS - FIT_EPOCH_S, true);
    v.setInt32(at + 5, p.latRaw, true);
    v.setInt32(at + 9, p.lonRaw, true);
    v.setUint32(at + 13, Number.isNaN(p.ele) ? 0xffffffff : Math.round((p.ele + 500) * 5), true);
    at += 17;
  }
  const header = new Uint8Array(14);
  const hv = new DataView(header.buffer);
  header[0] = 14;
  header[1] = 0x20;
  hv.setUint16(2, 2132, true);
  hv.setUint32(4, records.length, true);
  header.set(Buffer.from('.FIT', 'latin1'), 8);
  hv.setUint16(12, crc16(header.subarray(0, 12)), true);
  const body = new Uint8Array(14 + records.length + 2);
  body.set(header);
  body.set(records, 14);
  new DataView(body.buffer).setUint16(body.length - 2, crc16(body.subarray(0, body.length - 2)), true);
  return body;
}

/** The directory: a 16-byte header, then per file its index, type word (FIT type, flags), size and time stamp. */
export function directory(files: HandheldFile[]): Bytes {
  const b = new Uint8Array(16 + files.length * 16);
  const v = new DataView(b.buffer);
  b[0] = 1;
  b[1] = 16;
  files.forEach((f, i) => {
    const at = 16 + i * 16;
    v.setUint16(at, f.index, true);
    v.setUint16(at + 2, (f.fitType << 8) | f.flags, true);
    v.setUint32(at + 8, f.data.length, true);
    v.setUint32(at + 12, f.stamp, true);
  });
  return b;
}

export function manifest(name: string): Bytes {
  const esc = name.replace(/&/g, '&amp;').replace(/</g, '&lt;').replace(/>/g, '&gt;');
  return Buffer.from(`<?xml version="1.0" encoding="UTF-8"?>\n<Device><Model><Description>${esc}</Description></Model></Device>\n`, 'utf8');
}

/** The activities of a handheld: its points cut into `count` FIT files, numbered from 1, stamped by their last point. */
export function activityFiles(points: RawPoint[], count: number): HandheldFile[] {
  const per = Math.ceil(points.length / Math.max(1, count));
  const out: HandheldFile[] = [];
  for (let i = 0; i < count && i * per < points.length; i++) {
    const part = points.slice(i * per, (i + 1) * per);
    out.push({ index: i + 1, fitType: FIT_TYPE_ACTIVITY, flags: 0, stamp: part.at(-1)!.timeS - FIT_EPOCH_S, data: fitActivity(part) });
  }
  return out;
}

/** A file's chunks: its zlib stream cut into pieces of `size` bytes behind an 8-byte header (sequence, length, offset). */
export function fileChunks(data: Bytes, size: number): Bytes[] {
  const z = deflateSync(data);
  const out: Bytes[] = [];
  for (let at = 0, seq = 0; at < z.length; at += size, seq++) {
    const part = z.subarray(at, at + size);
    const c = new Uint8Array(8 + part.length);
    const v = new DataView(c.buffer);
    c[0] = seq & 0xff;
    v.setUint16(2, part.length, true);
    v.setUint32(4, at, true);
    c.set(part, 8);
    out.push(c);
  }
  return out;
}
