import { meanSeriesC, resolveChamberTempId } from '@/lib/soilTemp';
import type { Sample, StreamId } from '@/lib/types';

/** The mean (°C) of the chamber temperature stream that holds samples (first of the known ids), or null. */
export function chamberMeanC(series: Readonly<Record<StreamId, readonly Sample[]>>): number | null {
  const withSamples = Object.keys(series).filter((id) => series[id].length > 0);
  const id = resolveChamberTempId(withSamples);
  return id === null ? null : meanSeriesC(series[id]);
}
