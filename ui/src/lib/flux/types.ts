// The saved records own these shapes; the flux model reads the same ones.
import type { StreamId } from '../types';
export type { Regression, Sample, StreamId } from '../types';

export type FluxUnit = 'mol/m²/d' | 'g/m²/d';
export type RecalcMode = 'maxSlope' | 'maxR2' | 'maxSlopeR2';

/** The part of a stream that the flux model looks at. */
export interface FluxSensor {
  id: StreamId;
  kind?: string;
  value?: number | null;
}

/** Only a finite number is a value: null, undefined, NaN and ±Infinity all mean "no value"; 0 is a value. */
export function hasValue(v: number | null | undefined): v is number {
  return typeof v === 'number' && Number.isFinite(v);
}
