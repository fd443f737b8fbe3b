import type { TrackPoint } from '@/lib/types';
import { isRealPlace, sortByTime } from './order';

const RECORD_MESSAGE = 20;
const FIELD_LATITUDE = 0;
const FIELD_LONGITUDE = 1;
const FIELD_ALTITUDE = 2;
const FIELD_ENHANCED_ALTITUDE = 78;
const FIELD_TIMESTAMP = 253;
/** FIT time counts seconds from 1989-12-31 00:00 UTC. */
const FIT_EPOCH_MS = 631065600000;
const DEGREES_PER_SEMICIRCLE = 180 / 2 ** 31;
const INVALID_COORDINATE = 0x7fffffff;
const INVALID_ENHANCED_ALTITUDE = 0xffffffff;
const INVALID_ALTITUDE = 0xffff;

interface Definition {
  littleEndian: boolean;
  globalMessage: number;
  fields: { number: number; size: number }[];
  developerBytes: number;
}

const hasFitSignature = (bytes: Uint8Array) =>
  bytes[8] === 0x2e && bytes[9] === 0x46 && bytes[10] === 0x49 && bytes[11] === 0x54; // ".FIT"

/** True when the bytes carry the FIT signature where a FIT header has it. */
export function looksLikeFit(bytes: Uint8Array): boolean {
  return bytes.length > 12 && hasFitSignature(bytes);
}

const altitude = (raw: number) => raw / 5 - 500;

/**
 * The track points of a FIT file's record messages, sorted by time. A damaged or truncated file gives the points
 * read before the damage; the file's CRC is not checked.
 */
export function parseFitTrack(bytes: Uint8Array): TrackPoint[] {
  if (bytes.length < 14 || !hasFitSignature(bytes)) return [];
  const view = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength);
  const headerSize = bytes[0]!;
  const end = Math.min(headerSize + view.getUint32(4, true), bytes.length);
  const definitions = new Map<number, Definition>();
  const points: TrackPoint[] = [];
  let lastTimestamp = 0;
  let pos = headerSize;

  while (pos < end) {
    const header = bytes[pos++]!;
    const compressed = (header & 0x80) !== 0;
    const localType = compressed ? (header >> 5) & 0x03 : header & 0x0f;

    if (!compressed && (header & 0x40) !== 0) {
      if (pos + 5 > end) break;
      const littleEndian = bytes[pos + 1] === 0;
      const globalMessage = view.getUint16(pos + 2, littleEndian);
      const fieldCount = bytes[pos + 4]!;
      pos += 5;
      if (pos + fieldCount * 3 > end) break;
      const fields = [];
      for (let i = 0; i < fieldCount; i++, pos += 3) fields.push({ number: bytes[pos]!, size: bytes[pos + 1]! });
      let developerBytes = 0;
      if ((header & 0x20) !== 0) {
        if (pos + 1 > end) break;
        const developerCount = bytes[pos++]!;
        if (pos + developerCount * 3 > end) break;
        for (let i = 0; i < developerCount; i++, pos += 3) developerBytes += bytes[pos + 1]!;
      }
      definitions.set(localType, { littleEndian, globalMessage, fields, developerBytes });
      continue;
    }

    const definition = definitions.get(localType);
    if (!definition) break;
    const values = new Map<number, number>();
    let truncated = false;
    for (const field of definition.fields) {
      if (pos + field.size > end) {
        truncated = true;
        break;
      }
      // The first definition of a field number counts, as in `sizeOf`.
      if (!values.has(field.number)) {
        if (field.size === 4) values.set(field.number, view.getUint32(pos, definition.littleEndian));
        else if (field.size === 2) values.set(field.number, view.getUint16(pos, definition.littleEndian));
      }
      pos += field.size;
    }
    if (truncated || pos + definition.developerBytes > end) break;
    pos += definition.developerBytes;
    if (definition.globalMessage !== RECORD_MESSAGE) continue;

    let timestamp: number | undefined;
    if (compressed) {
      // Unsigned 32-bit arithmetic: the offset rolls the last timestamp's low five bits forward.
      const offset = header & 0x1f;
      const low = lastTimestamp & 0x1f;
      timestamp = (lastTimestamp - low + offset + (offset < low ? 32 : 0)) >>> 0;
    } else if (sizeOf(definition, FIELD_TIMESTAMP) === 4) {
      timestamp = values.get(FIELD_TIMESTAMP);
    }
    if (timestamp === undefined) continue;
    lastTimestamp = timestamp;

    if (sizeOf(definition, FIELD_LATITUDE) !== 4 || sizeOf(definition, FIELD_LONGITUDE) !== 4) continue;
    const rawLat = values.get(FIELD_LATITUDE)!;
    const rawLon = values.get(FIELD_LONGITUDE)!;
    if (rawLat === INVALID_COORDINATE || rawLon === INVALID_COORDINATE) continue;
    const lat = (rawLat | 0) * DEGREES_PER_SEMICIRCLE;
    const lon = (rawLon | 0) * DEGREES_PER_SEMICIRCLE;
    // Semicircles span ±180° of latitude too: a value past ±90° names no place.
    if (!isRealPlace(lat, lon)) continue;
    let ele: number | null = null;
    const enhanced = values.get(FIELD_ENHANCED_ALTITUDE);
    const plain = values.get(FIELD_ALTITUDE);
    if (sizeOf(definition, FIELD_ENHANCED_ALTITUDE) === 4 && enhanced !== INVALID_ENHANCED_ALTITUDE) ele = altitude(enhanced!);
    else if (sizeOf(definition, FIELD_ALTITUDE) === 2 && plain !== INVALID_ALTITUDE) ele = altitude(plain!);
    points.push({
      tMs: timestamp * 1000 + FIT_EPOCH_MS,
      lat,
      lon,
      ele,
    });
  }
  return sortByTime(points);
}

/** The size a definition gives a field, or undefined when the field is not defined (the first one counts). */
function sizeOf(definition: Definition, fieldNumber: number): number | undefined {
  return definition.fields.find((f) => f.number === fieldNumber)?.size;
}
