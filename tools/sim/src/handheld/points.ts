// The handheld's recorded positions: points in its own units (180 / 2^31 degree, 32-bit float elevations, whole
// seconds), generated reproducibly or taken from a list, and the line-data pages that carry them.
import { concat, pbBytes, pbMessage, pbVarint, varint, type Bytes } from './proto.js';

/** Degrees per coordinate unit. */
export const UNIT = 180 / 2 ** 31;
/** A coordinate that marks "no position". */
export const NO_POSITION = 0x7fffffff;

/** A point as the handheld keeps it. */
export interface RawPoint { latRaw: number; lonRaw: number; ele: number; timeS: number }

/** A point as a reader of the pages gets it back: degrees, metres (null: none), milliseconds. */
export interface TrackPoint { lat: number; lon: number; ele: number | null; tMs: number }

/** A point given by hand: degrees, metres (null or absent: no elevation), milliseconds (rounded down to seconds). */
export interface PointInput { lat: number; lon: number; ele?: number | null; tMs: number }

const START_S = 1_700_000_000;
const LAT0 = 542_411_718; // about 45.4644° N
const LON0 = 109_850_003; // about 9.2076° E

/** Point i of a generated track: every point differs from the others and is the same on every run. */
export function generatedPoint(i: number): RawPoint {
  return {
    latRaw: LAT0 + i * 37,
    lonRaw: LON0 - i * 53,
    ele: Math.fround(120 + (i % 4000) * 0.25),
    timeS: START_S + i,
  };
}

function toUnits(deg: number): number {
  const u = Math.round(deg / UNIT);
  return Math.max(-(2 ** 31), Math.min(2 ** 31 - 2, u)); // 2^31 − 1 is the no-position marker
}

export function rawOf(p: PointInput): RawPoint {
  return {
    latRaw: toUnits(p.lat),
    lonRaw: toUnits(p.lon),
    ele: p.ele === undefined || p.ele === null ? NaN : Math.fround(p.ele),
    timeS: Math.floor(p.tMs / 1000),
  };
}

export function makePoints(given: number | PointInput[]): RawPoint[] {
  if (typeof given === 'number') return Array.from({ length: given }, (_, i) => generatedPoint(i));
  return given.map(rawOf);
}

/** What a reader decodes from a point: units times the unit, a NaN elevation as none, seconds times 1000. */
export function trackPointOf(p: RawPoint): TrackPoint {
  return { lat: p.latRaw * UNIT, lon: p.lonRaw * UNIT, ele: Number.isNaN(p.ele) ? null : p.ele, tMs: p.timeS * 1000 };
}

/** The line data of some points: their 8-byte pairs, packed 32-bit float elevations and packed times. */
export function lineData(points: RawPoint[]): Bytes {
  const pairs = new Uint8Array(points.length * 8);
  const elevations = new Uint8Array(points.length * 4);
  const pv = new DataView(pairs.buffer);
  const ev = new DataView(elevations.buffer);
  points.forEach((p, j) => {
    pv.setInt32(8 * j, p.latRaw, true);
    pv.setInt32(8 * j + 4, p.lonRaw, true);
    ev.setFloat32(4 * j, p.ele, true);
  });
  const times = concat(...points.map((p) => varint(p.timeS)));
  return pbMessage(8, pbBytes(2, pairs), pbBytes(3, elevations), pbBytes(4, times));
}

/** A page of a line: field 28 holding more (1 or 0), the data and, while more, the offset to ask for next. */
export function linePage(data: Bytes, more: boolean, nextOffset: number): Bytes {
  return pbMessage(28, pbVarint(1, more ? 1 : 0), pbBytes(2, data), ...(more ? [pbVarint(3, nextOffset)] : []));
}
