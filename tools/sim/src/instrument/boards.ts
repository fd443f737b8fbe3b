// Sensor boards the instrument carries and the Cuvelo calibration block, with their byte layouts.
import { Reader, Writer, parseVersion } from '../codec/bytes.js';

export const BOARD = { Meteo: 1, ChamberFixed: 2, ChamberAir: 3, Soil: 4, AcCh: 5, Air: 6, Multigas: 7 } as const;

type BoardField = { key: string; type: 'float32' | 'uint16' | 'uint8' | 'bool'; def: number };

/** Configuration number 1 of each configurable board type, fields in wire order. */
export const BOARD_CONFIG: Record<number, BoardField[]> = {
  [BOARD.Soil]: [{ key: 'pt100CalibA', type: 'float32', def: 1 }, { key: 'pt100CalibB', type: 'float32', def: 0 }],
  [BOARD.AcCh]: [{ key: 'linakTimeout', type: 'uint16', def: 25 }, { key: 'linakSwitchless', type: 'bool', def: 0 },
    { key: 'linakReserved', type: 'uint8', def: 0 }],
  [BOARD.Multigas]: [{ key: 'alphaSenseH2SA', type: 'float32', def: 1 }, { key: 'alphaSenseH2SB', type: 'float32', def: 0 },
    { key: 'alphaSenseSO2A', type: 'float32', def: 1 }, { key: 'alphaSenseSO2B', type: 'float32', def: 0 }],
};
export const BOARD_CONFIG_NUMBER = 1;

const SIZE = { float32: 4, uint16: 2, uint8: 1, bool: 1 } as const;

export function boardConfigSize(type: number): number | null {
  const s = BOARD_CONFIG[type];
  return s ? s.reduce((n, f) => n + SIZE[f.type], 0) : null;
}

export function encodeBoardConfig(type: number, values: Record<string, number> = {}): Uint8Array {
  const w = new Writer();
  for (const f of BOARD_CONFIG[type] ?? []) {
    const v = values[f.key] ?? f.def;
    if (f.type === 'float32') w.f32(v);
    else if (f.type === 'uint16') w.u16(v);
    else w.u8(v);
  }
  return w.done();
}

export function decodeBoardConfig(type: number, b: Uint8Array): Record<string, number> {
  const r = new Reader(b);
  const out: Record<string, number> = {};
  let o = 0;
  for (const f of BOARD_CONFIG[type] ?? []) {
    out[f.key] = f.type === 'float32' ? r.f32(o) : f.type === 'uint16' ? r.u16(o) : r.u8(o);
    o += SIZE[f.type];
  }
  return out;
}

/** A board version word: bits 16–23 major, 8–15 minor, 0–7 patch; `top` fills bits 24–31. */
export function boardVersionWord(version: string, top = 0): number {
  const v = parseVersion(version);
  if (!v) throw new Error(`bad board version ${version}`);
  return (((top & 0xff) << 24) | ((v[0] & 0xff) << 16) | ((v[1] & 0xff) << 8) | (v[2] & 0xff)) >>> 0;
}

export interface BoardDef {
  type: number;
  version: string;
  /** Configuration bytes the board holds (its defaults when absent). */
  config?: Uint8Array;
  /** Bits 24–31 of the version word the instrument reports (0 when absent). */
  versionTop?: number;
}

export interface CuveloCalibration {
  ch4A: number; ch4B: number; ch4HumComp: boolean; sgxCompFlags: number;
  sgxTCal: number; sgxRhCal: number; sgxBeta: number; sgxZ1: number; sgxZ2: number;
}

export const CUVELO_BLOCK_SIZE = 30;

export function encodeCuvelo(c: CuveloCalibration): Uint8Array {
  return new Writer().f32(c.ch4A).f32(c.ch4B).u8(c.ch4HumComp ? 1 : 0).u8(c.sgxCompFlags)
    .f32(c.sgxTCal).f32(c.sgxRhCal).f32(c.sgxBeta).f32(c.sgxZ1).f32(c.sgxZ2).done();
}

export function decodeCuvelo(b: Uint8Array): CuveloCalibration {
  const r = new Reader(b);
  return {
    ch4A: r.f32(0), ch4B: r.f32(4), ch4HumComp: r.u8(8) !== 0, sgxCompFlags: r.u8(9),
    sgxTCal: r.f32(10), sgxRhCal: r.f32(14), sgxBeta: r.f32(18), sgxZ1: r.f32(22), sgxZ2: r.f32(26),
  };
}

export const DEFAULT_CUVELO: CuveloCalibration = {
  ch4A: 1, ch4B: 0, ch4HumComp: false, sgxCompFlags: 3, sgxTCal: 0, sgxRhCal: 0, sgxBeta: 1, sgxZ1: 0, sgxZ2: 0,
};
