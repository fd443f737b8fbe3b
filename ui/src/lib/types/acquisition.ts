import type { TrackFix } from './track';

/** A stream id: four lower-case hex digits ("53a4"), or "ext-temp" for the soil temperature entered by hand. */
export type StreamId = string;

/** One reading: `t` seconds since the acquisition's start (one decimal), `v` in the stream's unit. */
export interface Sample {
  t: number;
  v: number;
}

/** A linear fit of one flux stream; the sliding-window recalculation adds the window and the flux. */
export interface Regression {
  slope: number;
  intercept: number;
  r2: number;
  numPoints?: number;
  rangeStart?: number;
  rangeEnd?: number;
  flux?: number;
}

/** "flux": a gas whose flux is computed; "rec": a recorded environmental value; "sng": any other signal. */
export type DimensionKind = 'flux' | 'rec' | 'sng';

/** One stream of a saved acquisition. */
export interface Dimension {
  id: StreamId;
  name: string;
  unit: string;
  kind: DimensionKind;
  hidden?: boolean;
}

/** A position recorded during an acquisition; `alt` is 0 when unknown. */
export interface GpsPoint {
  t: number;
  lat: number;
  lon: number;
  alt: number;
}

export interface GeoStat {
  mean: number;
  min: number;
  max: number;
  stdDev: number;
}

export interface GeoStats {
  count: number;
  lat: GeoStat;
  lon: GeoStat;
  alt: GeoStat;
}

/** A saved acquisition. Times in ms since the Unix epoch, chamber height in metres. */
export interface Acquisition {
  id: number;
  timestamp: number;
  site: string;
  samplingPoint: string;
  note: string;
  latitude: number;
  longitude: number;
  elevation: number;
  deviceName: string;
  acHeight: number;
  dimensions: Dimension[];
  data: Record<StreamId, Sample[]>;
  gpsPoints: GpsPoint[];
  regressions: Record<StreamId, Regression | null>;
  rangeStart: Record<StreamId, number | null>;
  rangeEnd: Record<StreamId, number | null>;
  /** Chamber temperatures, °C. */
  acTemperatures: number[];
  /** Chamber pressures, hPa. */
  acPressures: number[];
  geoStats: GeoStats | null;
  campaignId: string | null;
  etrexFix: TrackFix | null;
}

/**
 * A saved acquisition as the lists show it: every field except its samples and recorded positions, which are
 * read with the record itself when a screen needs them (Review, exports).
 */
export type AcquisitionSummary = Omit<Acquisition, 'data' | 'gpsPoints'>;

/** An acquisition not saved yet: the database assigns the id. */
export type NewAcquisition = Omit<Acquisition, 'id'> & { id?: number };
