/** A point of a GPS track; `tMs` is NaN when the point has no time. Tracks are sorted by `tMs`. */
export interface TrackPoint {
  tMs: number;
  lat: number;
  lon: number;
  ele: number | null;
}

export type TrackFixSource = 'interp' | 'nearest' | 'none';

/** The position of one moment in a track; stored on an acquisition as `etrexFix`. */
export interface TrackFix {
  lat: number;
  lon: number;
  ele: number | null;
  source: TrackFixSource;
  /** ms between the moment and the nearest track point; Infinity when there is no fix. */
  gapMs: number;
}
