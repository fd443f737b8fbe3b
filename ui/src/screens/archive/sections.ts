import { startOfLocalDay } from '@/lib/db/localDay';
import type { AcquisitionSummary } from '@/lib/types';

export interface DaySection {
  /** local midnight of the day, ms */
  day: number;
  items: AcquisitionSummary[];
}

/** The list grouped by local calendar day, keeping its order (newest first) within and across days. */
export function groupByDay(list: readonly AcquisitionSummary[]): DaySection[] {
  const sections: DaySection[] = [];
  for (const a of list) {
    const day = startOfLocalDay(a.timestamp);
    const last = sections[sections.length - 1];
    if (last && last.day === day) last.items.push(a);
    else sections.push({ day, items: [a] });
  }
  return sections.sort((x, y) => y.day - x.day);
}

export type CheckState = 'all' | 'some' | 'none';

export function checkState(ids: readonly number[], selection: readonly number[]): CheckState {
  const chosen = ids.filter((id) => selection.includes(id)).length;
  if (chosen === 0) return 'none';
  return chosen === ids.length ? 'all' : 'some';
}

/**
 * One formatter per language and form: building a date formatter costs far more than using one, and the list
 * formats a time for every row.
 */
function formatter(options: Intl.DateTimeFormatOptions): (ms: number, language: string) => string {
  const byLanguage = new Map<string, Intl.DateTimeFormat>();
  return (ms, language) => {
    let format = byLanguage.get(language);
    if (!format) byLanguage.set(language, (format = new Intl.DateTimeFormat(language, options)));
    return format.format(ms);
  };
}

const dayFormat = formatter({ year: 'numeric', month: 'short', day: 'numeric' });
const timeFormat = formatter({ hour: '2-digit', minute: '2-digit' });

/** A day as the list and the date filter show it: "2025 JUN 1" in the operator's language, in capitals. */
export function dayLabel(ms: number, language: string): string {
  return dayFormat(ms, language).toUpperCase();
}

export function timeLabel(ms: number, language: string): string {
  return timeFormat(ms, language);
}

/** The selected acquisitions in list order. */
export function selectedInOrder(list: readonly AcquisitionSummary[], selection: readonly number[]): AcquisitionSummary[] {
  return list.filter((a) => selection.includes(a.id));
}
