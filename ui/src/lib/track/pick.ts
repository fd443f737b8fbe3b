import type { TrackPoint } from '@/lib/types';
import { readFileBytes } from '@/lib/export';
import { looksLikeFit, parseFitTrack } from './fit';
import { parseGpxTrack } from './gpx';

export type PickedTrack =
  | { ok: true; points: TrackPoint[] }
  | { ok: false; reason: 'cancelled' | 'empty' | 'unsupported' };

/** How far into a file the GPX markers are looked for. */
const SNIFF_BYTES = 512;

/** Reads a track from bytes by their content: FIT by its signature, GPX by its markers near the start. */
export function parseTrackBytes(bytes: Uint8Array): PickedTrack {
  let points: TrackPoint[];
  if (looksLikeFit(bytes)) {
    points = parseFitTrack(bytes);
  } else {
    const decoder = new TextDecoder('utf-8');
    const head = decoder.decode(bytes.subarray(0, SNIFF_BYTES));
    if (!head.includes('<gpx') && !head.includes('<trkpt')) return { ok: false, reason: 'unsupported' };
    points = parseGpxTrack(decoder.decode(bytes));
  }
  return points.length > 0 ? { ok: true, points } : { ok: false, reason: 'empty' };
}

/** Asks the operator for a GPX or FIT file and reads its track. */
export async function pickAndParseTrack(): Promise<PickedTrack> {
  const bytes = await readFileBytes('.gpx,.fit');
  if (!bytes) return { ok: false, reason: 'cancelled' };
  return parseTrackBytes(bytes);
}
