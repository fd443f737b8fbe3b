/** Four lower-case hexadecimal digits naming one stream of an instrument ("53aa"). */
export type StreamId = string;

/** One reading of a stream: `t` seconds since the acquisition start, `v` in the stream's unit. */
export interface Sample {
  t: number;
  v: number;
}

/** A least-squares line through a series; the sliding-window recalculation adds the window and its flux. */
export interface Regression {
  slope: number;
  intercept: number;
  r2: number;
  numPoints?: number;
  rangeStart?: number;
  rangeEnd?: number;
  flux?: number;
}

export type FluxUnit = 'mol/m²/d' | 'g/m²/d';
export type RecalcMode = 'maxSlope' | 'maxR2' | 'maxSlopeR2';

/** The part of a stream that the flux model looks at. */
export interface FluxSensor {
  id: StreamId;
  kind?: string;
  value?: number | null;
}

/** Null, undefined and NaN all mean "no value"; 0 is a value. */
export function hasValue(v: number | null | undefined): v is number {
  return v !== null && v !== undefined && !Number.isNaN(v);
}
