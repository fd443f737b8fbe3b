import type { Sensor } from '@/lib/store';

/** A flux stream named after its id, without a value yet; `patch` sets anything else. */
export const sensor = (id: string, patch: Partial<Sensor> = {}): Sensor => ({
  id,
  name: `S${id}`,
  unit: 'ppm',
  value: null,
  status: 'ok',
  trend: null,
  desc: '',
  kind: 'flux',
  ...patch,
});
