import type { Pivot } from './acquisitionWorkbook';
import type { XlsxLabels } from './labels';
import type { Cell, WorkbookLayout } from './sheets';
import { localDateTimeCell } from './stamps';
import { utmPosition } from './utm';

/** A group of summary columns for one export id, and how a pivot fills them. */
interface ColumnGroup {
  headers: string[];
  cells: (p: Pivot) => Cell[];
}

/**
 * The summary of several acquisitions: one row per acquisition, oldest first, and for each export id met
 * (fluxes, then recorded values, then other signals) its columns, named after the first acquisition that has it.
 */
export function summaryWorkbook(pivots: readonly Pivot[], labels: XlsxLabels): WorkbookLayout {
  const groups = new Map<string, ColumnGroup>();
  const add = (key: string, make: () => ColumnGroup) => {
    if (!groups.has(key)) groups.set(key, make());
  };
  for (const p of pivots) {
    for (const f of p.fluxEntries) {
      add(`flux:${f.uuid}`, () => ({
        headers: [
          `${f.name} - ${labels.avg} (ppm)`,
          `${f.name} - ${labels.flux} (${f.fluxUnit})`,
          `${f.name} - ${labels.slope} (ppm/s)`,
          `${f.name} - ${labels.intercept} (ppm)`,
          `${f.name} - R\u00b2`,
        ],
        cells: (q) => {
          const e = q.fluxEntries.find((x) => x.uuid === f.uuid);
          return e ? [e.average, e.flux, e.slope, e.intercept, e.r2] : [null, null, null, null, null];
        },
      }));
    }
  }
  for (const kind of ['recEntries', 'sngEntries'] as const) {
    for (const p of pivots) {
      for (const e of p[kind]) {
        add(`${kind}:${e.uuid}`, () => ({
          headers: [`${e.name} - ${labels.avg} (${e.unit})`],
          cells: (q) => [q[kind].find((x) => x.uuid === e.uuid)?.average ?? null],
        }));
      }
    }
  }

  const columns = [...groups.values()];
  const rows = [...pivots]
    .sort((a, b) => a.timestamp - b.timestamp)
    .map((p): Cell[] => {
      const utm = utmPosition(p.longitude, p.latitude);
      return [
        localDateTimeCell(p.timestamp),
        p.site,
        p.samplingPoint,
        utm.zone,
        utm.epsg,
        utm.easting,
        utm.northing,
        p.hc,
        ...columns.flatMap((c) => c.cells(p)),
        p.note,
      ];
    });
  const header = [
    labels.dateTime,
    labels.site,
    labels.samplingPoint,
    labels.utmZone,
    labels.projection,
    `${labels.east} (m)`,
    `${labels.north} (m)`,
    `${labels.hc} (m)`,
    ...columns.flatMap((c) => c.headers),
    labels.note,
  ];
  return { stem: labels.summary, sheets: [{ name: labels.summary, header, rows }] };
}
