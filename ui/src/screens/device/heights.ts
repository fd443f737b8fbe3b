// The saved chamber heights, with the two defaults written when the table holds none.
import { addHc, listHcs } from '@/lib/db';
import type { ChamberHeight } from '@/lib/types';

export const DEFAULT_HEIGHTS = [
  { label: 'Portable', value: 0.068421 },
  { label: 'Fixed', value: 0.106082 },
] as const;

let inFlight: Promise<ChamberHeight[]> | null = null;

/**
 * Every saved height; an empty table first gets the two defaults, in order. Callers at the same time share
 * one reading, so a card mounted twice at once seeds the table only once.
 */
export function loadHeights(): Promise<ChamberHeight[]> {
  inFlight ??= (async () => {
    try {
      const heights = await listHcs();
      if (heights.length > 0) return heights;
      for (const h of DEFAULT_HEIGHTS) await addHc({ ...h });
      return await listHcs();
    } finally {
      inFlight = null;
    }
  })();
  return inFlight;
}
