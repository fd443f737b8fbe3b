import type { TrackPoint } from '@/lib/types';
import { isRealPlace, sortByTime } from './order';

// GPX is read by pattern, not as a document: a handheld's file may be cut short, and a reader that keeps the
// points before the damage serves the operator better than one that refuses the whole file.
const TRKPT = /<trkpt\b([^>]*?)(?:\/>|>([\s\S]*?)<\/trkpt\s*>)/g;
const LAT = /\blat\s*=\s*"([^"]*)"/;
const LON = /\blon\s*=\s*"([^"]*)"/;
const TIME = /<time\b[^>]*>([\s\S]*?)<\/time\s*>/;
const ELE = /<ele\b[^>]*>([\s\S]*?)<\/ele\s*>/;
// An ISO 8601 date-time, fraction optional; "Z", an offset or no zone (read as UTC, which GPX writes).
const ISO_DATE_TIME = /^(\d{4})-(\d{2})-(\d{2})T(\d{2}):(\d{2}):(\d{2})(\.\d+)?(Z|[+-]\d{2}:?\d{2})?$/;

/** A number written in the file, or NaN when the text is empty or not a finite number. */
function numberText(text: string | undefined): number {
  if (text === undefined || text.trim() === '') return NaN;
  const value = Number(text);
  return Number.isFinite(value) ? value : NaN;
}

/** ms since the epoch of an ISO 8601 date-time, or NaN for any other form or an impossible date. */
export function parseIsoDateTime(text: string): number {
  const m = ISO_DATE_TIME.exec(text);
  if (!m) return NaN;
  const [year, month, day, hour, minute, second] = m.slice(1, 7).map(Number) as [number, number, number, number, number, number];
  const daysInMonth = new Date(Date.UTC(year, month, 0)).getUTCDate();
  if (month < 1 || month > 12 || day < 1 || day > daysInMonth || hour > 23 || minute > 59 || second > 59) return NaN;
  const ms = m[7] ? Math.round(Number(`0${m[7]}`) * 1000) : 0;
  let offsetMinutes = 0;
  const zone = m[8];
  if (zone && zone !== 'Z') {
    const digits = zone.slice(1).replace(':', '');
    const hours = Number(digits.slice(0, 2));
    const minutes = Number(digits.slice(2));
    if (hours > 23 || minutes > 59) return NaN;
    offsetMinutes = (zone[0] === '-' ? -1 : 1) * (hours * 60 + minutes);
  }
  return Date.UTC(year, month - 1, day, hour, minute, second, ms) - offsetMinutes * 60_000;
}

/**
 * The track points of a GPX text, sorted by time; points without a real place (a latitude within ±90°, a
 * longitude within ±180°) or a readable time are dropped.
 */
export function parseGpxTrack(text: string): TrackPoint[] {
  const points: TrackPoint[] = [];
  for (const match of text.matchAll(TRKPT)) {
    const attributes = match[1]!;
    const body = match[2];
    const lat = numberText(LAT.exec(attributes)?.[1]);
    const lon = numberText(LON.exec(attributes)?.[1]);
    if (!isRealPlace(lat, lon) || body === undefined) continue;
    const time = TIME.exec(body)?.[1];
    const tMs = time === undefined ? NaN : parseIsoDateTime(time.trim());
    if (Number.isNaN(tMs)) continue;
    const ele = numberText(ELE.exec(body)?.[1]);
    points.push({ tMs, lat, lon, ele: Number.isNaN(ele) ? null : ele });
  }
  return sortByTime(points);
}
