// Records the instrument receives and sends over its characteristics.
import { Reader, Writer } from './bytes.js';

export interface ControlRecord {
  start: boolean;
  intervalMs: number;
  mfcSetpoint: number;
  /** Present only in the 14-byte record. */
  gss?: { filter: number; setZero: boolean; zeroFallback: number };
}

/** The acquisition control record written to 0x5430: 9 bytes, or 14 with the GSS fields. */
export function decodeControlRecord(b: Uint8Array): ControlRecord | null {
  if (b.length !== 9 && b.length !== 14) return null;
  const r = new Reader(b);
  const rec: ControlRecord = { start: r.u8(0) === 1, intervalMs: r.i32(1), mfcSetpoint: r.i32(5) };
  if (b.length === 14) rec.gss = { filter: r.u16(9), setZero: r.u8(11) === 1, zeroFallback: r.u16(12) };
  return rec;
}

export function encodeControlRecord(rec: ControlRecord, extended: boolean): Uint8Array {
  const w = new Writer().u8(rec.start ? 1 : 0).i32(rec.intervalMs).i32(rec.mfcSetpoint);
  if (extended) {
    const g = rec.gss ?? { filter: 64, setZero: true, zeroFallback: 417 };
    w.u16(g.filter).u8(g.setZero ? 1 : 0).u16(g.zeroFallback);
  }
  return w.done();
}

export const MGMT = {
  openChamber: 0, closeChamber: 1, restart: 2, restartBootloader: 3, commit: 4, formatSd: 5, scanSensors: 6,
  sensorMonitor: 10, setId: 11, sendUnsent: 12, boardVersion: 13, boardGetConfig: 14, boardSetConfig: 15,
  maxChunk: 16,
} as const;

export const SUCCESS_BIT = 0x80000000;

export interface ManagementRequest {
  code: number;
  /** Bytes after the code word. */
  payload: Uint8Array;
}

export function decodeManagementRequest(b: Uint8Array): ManagementRequest | null {
  if (b.length < 4) return null;
  return { code: new Reader(b).u32(0), payload: b.slice(4) };
}

/** A reply word: low byte the code answered, bit 31 on success; the answer follows from offset 4. */
export function encodeManagementReply(code: number, ok: boolean, answer?: Uint8Array): Uint8Array {
  const w = new Writer().u32(((code & 0xff) | (ok ? SUCCESS_BIT : 0)) >>> 0);
  if (answer) w.raw(answer);
  return w.done();
}

export function decodeManagementReply(b: Uint8Array): { code: number; ok: boolean; answer: Uint8Array } | null {
  if (b.length < 4) return null;
  const word = new Reader(b).u32(0);
  return { code: word & 0xff, ok: (word & SUCCESS_BIT) !== 0, answer: b.slice(4) };
}

/** The 0x7000 block: model byte, then major, minor, patch as u16. */
export function encodeVersionBlock(modelCode: number, version: [number, number, number]): Uint8Array {
  return new Writer().u8(modelCode).u16(version[0]).u16(version[1]).u16(version[2]).done();
}

/** The binary frame of a network instrument: 5-byte records of id low byte and f32 value. */
export function encodeBinaryFrame(values: [string, number][]): Uint8Array {
  const w = new Writer();
  for (const [id, v] of values) w.u8(parseInt(id.slice(2), 16)).f32(v);
  return w.done();
}
