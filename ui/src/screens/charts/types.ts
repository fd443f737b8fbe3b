import type { DimensionKind, StreamId } from '@/lib/types';

/** What the chart card needs of a stream. */
export interface VizSensor {
  id: StreamId;
  name: string;
  unit: string;
  kind: DimensionKind;
}
