import { orderFluxSensors, type StreamId } from '@/lib/flux';
import type { VizSensor } from './types';

/**
 * The selections to make when the streams change: the first ordered flux stream (else the first stream) as the
 * solo stream when none is chosen, the first two ordered flux streams when no multi selection exists.
 */
export function defaultSelections(
  sensors: readonly VizSensor[],
  soloId: StreamId | null,
  multiIds: readonly StreamId[],
): { soloId?: StreamId; multiIds?: StreamId[] } {
  const flux = orderFluxSensors(sensors);
  const out: { soloId?: StreamId; multiIds?: StreamId[] } = {};
  if (soloId === null && sensors.length > 0) out.soloId = (flux[0] ?? sensors[0]).id;
  if (multiIds.length === 0 && flux.length > 0) out.multiIds = flux.slice(0, 2).map((s) => s.id);
  return out;
}

/** The button text of the stream selector. */
export function dropdownLabel(
  mode: 'solo' | 'multi',
  sensors: readonly VizSensor[],
  soloId: StreamId | null,
  multiIds: readonly StreamId[],
  clearText: string,
): string {
  if (mode === 'solo') return sensors.find((s) => s.id === soloId)?.name ?? '—';
  if (multiIds.length === 0) return clearText;
  if (multiIds.length === 1) return sensors.find((s) => s.id === multiIds[0])?.name ?? '1';
  return `${multiIds.length} streams`;
}

/** Toggles a stream in the multi selection; a newly chosen one goes to the end. */
export function toggleMulti(multiIds: readonly StreamId[], id: StreamId): StreamId[] {
  return multiIds.includes(id) ? multiIds.filter((m) => m !== id) : [...multiIds, id];
}
