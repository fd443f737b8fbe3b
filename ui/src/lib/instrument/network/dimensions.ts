// The network instrument's stream descriptions (the `GetDimensions` reply) as the store's sensors.
import type { Sensor, SensorKind } from '../../store/types';
import { catalogueEntry, decodeEntities, resolveUnit } from '../catalogue';
import { RESERVED_STREAM } from '../streams';

const text = (v: unknown) => (typeof v === 'string' ? v : '');

function kindOf(code: unknown): SensorKind {
  if (code === 1) return 'flux';
  if (code === 2) return 'rec';
  return 'sng';
}

/**
 * Sensors from the descriptions `u` id, `n` name, `un` unit code, `ui` description and `v` kind code (1 flux,
 * 2 rec, anything else sng). Stream 53a3 and descriptions without an id are left out; the first of an id wins.
 */
export function sensorsFromDimensions(list: unknown): Sensor[] {
  if (!Array.isArray(list)) return [];
  const sensors = new Map<string, Sensor>();
  for (const item of list) {
    if (typeof item !== 'object' || item === null) continue;
    const d = item as Record<string, unknown>;
    const id = text(d.u).trim();
    if (id === '' || id === RESERVED_STREAM || sensors.has(id)) continue;
    sensors.set(id, {
      id,
      name: decodeEntities(text(d.n)) || catalogueEntry(id)?.name || id,
      unit: resolveUnit(text(d.un)),
      value: null,
      status: 'ok',
      trend: null,
      desc: text(d.ui),
      kind: kindOf(d.v),
    });
  }
  return [...sensors.values()];
}
