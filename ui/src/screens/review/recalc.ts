// The review's flux recalculation: window length, interval field and the results to apply.
import { getMolarMass, recalcFlux, storedFit, type FluxUnit, type RecalcMode, type StreamId } from '@/lib/flux';
import type { RecalcApplied } from '@/lib/store';
import type { Acquisition } from '@/lib/types';

export const MIN_INTERVAL_PCT = 10;
export const MAX_INTERVAL_PCT = 100;

/** Window length in samples: the interval's share of the samples, at least 2. */
export function recalcWindowLength(sampleCount: number, intervalPct: number): number {
  return Math.max(2, Math.round((sampleCount * intervalPct) / 100));
}

/** The interval typed in the field, as a whole number clamped to 10 … 100; not a number keeps the previous one. */
export function parseIntervalText(text: string, previous: number): number {
  const n = Number.parseInt(text.trim(), 10);
  if (Number.isNaN(n)) return previous;
  return Math.min(MAX_INTERVAL_PCT, Math.max(MIN_INTERVAL_PCT, n));
}

type RecalcSource = Pick<Acquisition, 'data' | 'dimensions' | 'acPressures' | 'acTemperatures' | 'acHeight'>;

/** The stream's best window by the method and its fit, ready for the review slice; null without a result. */
export function recalcStream(
  a: RecalcSource,
  streamId: StreamId,
  mode: RecalcMode,
  intervalPct: number,
  fluxUnit: FluxUnit,
): RecalcApplied | null {
  const samples = a.data[streamId] ?? [];
  if (samples.length < 2) return null;
  const r = recalcFlux({
    data: samples,
    mode,
    interval: recalcWindowLength(samples.length, intervalPct),
    pressures: a.acPressures,
    temperatures: a.acTemperatures,
    hc: a.acHeight,
    molarMass: getMolarMass(streamId),
    fluxUnit,
  });
  if (!r) return null;
  // The best window stays the stream's range even when no finite line runs through it; it then holds no fit.
  return { streamId, regression: storedFit(r, r.numPoints), rangeStart: r.rangeStart, rangeEnd: r.rangeEnd };
}

/** The shown flux streams with at least two samples: the ones a recalculation can change. */
export function recalculableStreams(a: RecalcSource): StreamId[] {
  return a.dimensions
    .filter((d) => !d.hidden && d.kind === 'flux' && (a.data[d.id]?.length ?? 0) >= 2)
    .map((d) => d.id);
}

export function recalcAll(a: RecalcSource, mode: RecalcMode, intervalPct: number, fluxUnit: FluxUnit): RecalcApplied[] {
  return recalculableStreams(a)
    .map((id) => recalcStream(a, id, mode, intervalPct, fluxUnit))
    .filter((r): r is RecalcApplied => r !== null);
}
