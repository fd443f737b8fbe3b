// The order of the GPS card's scan rows. A scan reports every advertisement, and a handheld's signal changes from
// one to the next by a few dBm: rows sorted by the latest signal swap places several times a second whenever two
// handhelds are about as strong, so a press could land on the neighbour's row, or between two rows, and connect
// the wrong handheld or none. A row therefore keeps the place it took when its handheld was first listed; only a
// newly heard handheld is placed by its signal, strongest first.
import type { ScanResult } from '@/lib/store';

/** A listed handheld and the signal it was listed with. */
export interface PlacedRow {
  id: string;
  rssi: number;
}

const strength = (rssi: number | null) => rssi ?? -Infinity;

/**
 * The rows for `results`, given the rows listed so far: those still in the results keep their order; each new
 * handheld goes before the first listed row that was weaker when listed (after the rows as strong), the
 * strongest new one first. Results cleared for a new scan list anew.
 */
export function placeScanRows(listed: readonly PlacedRow[], results: readonly ScanResult[]): PlacedRow[] {
  const present = new Set(results.map((r) => r.id));
  const rows = listed.filter((row) => present.has(row.id));
  const known = new Set(rows.map((row) => row.id));
  const newcomers = results
    .filter((r) => !known.has(r.id))
    .map((r) => ({ id: r.id, rssi: strength(r.rssi) }))
    .sort((a, b) => (a.rssi === b.rssi ? 0 : b.rssi - a.rssi));
  for (const row of newcomers) {
    const at = rows.findIndex((other) => other.rssi < row.rssi);
    rows.splice(at < 0 ? rows.length : at, 0, row);
  }
  return rows;
}
