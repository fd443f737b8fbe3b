import { useState } from 'react';
import { useTranslation } from 'react-i18next';
import { Icon } from '@/components';
import { useTheme } from '@/theme';
import { Sheet } from './PickerSheet';

const WEEKDAYS = ['Su', 'Mo', 'Tu', 'We', 'Th', 'Fr', 'Sa'];

interface Month {
  year: number;
  month: number;
}

const monthOf = (ms: number): Month => {
  const d = new Date(ms);
  return { year: d.getFullYear(), month: d.getMonth() };
};

/**
 * A month calendar of the days that hold acquisitions (only those can be chosen). It opens on the month of
 * the current choice, else of the latest day with acquisitions, else of today.
 */
export function DatePicker({
  days,
  current,
  onPick,
  onClose,
  now = Date.now(),
}: {
  /** local midnights, latest first */
  days: readonly number[];
  current: number | null;
  onPick: (day: number | null) => void;
  onClose: () => void;
  now?: number;
}) {
  const { t, i18n } = useTranslation();
  const theme = useTheme();
  const [shown, setShown] = useState<Month>(() => monthOf(current ?? days[0] ?? now));
  const available = new Set(days);
  const first = new Date(shown.year, shown.month, 1);
  const length = new Date(shown.year, shown.month + 1, 0).getDate();
  const cells: Array<number | null> = [
    ...Array<null>(first.getDay()).fill(null),
    ...Array.from({ length }, (_, i) => new Date(shown.year, shown.month, i + 1).getTime()),
  ];
  const step = (delta: number) => setShown(monthOf(new Date(shown.year, shown.month + delta, 1).getTime()));
  const arrow = (label: string, icon: string, delta: number) => (
    <button type="button" aria-label={label} onClick={() => step(delta)} style={{ border: 'none', background: 'transparent', cursor: 'pointer', padding: 6 }}>
      <Icon name={icon} size={18} color={theme.colors.text} />
    </button>
  );

  return (
    <Sheet label={t('archive.dateLabel')} onClose={onClose}>
      <div style={{ display: 'flex', alignItems: 'center', justifyContent: 'space-between' }}>
        {arrow('previous month', 'chevron-left', -1)}
        <span data-testid="calendar-month" style={{ fontWeight: 700 }}>
          {first.toLocaleDateString(i18n.language, { month: 'long', year: 'numeric' })}
        </span>
        {arrow('next month', 'chevron-right', 1)}
      </div>
      <div role="grid" style={{ display: 'grid', gridTemplateColumns: 'repeat(7, 1fr)', gap: 4, marginTop: 8 }}>
        {WEEKDAYS.map((w) => (
          <span key={w} role="columnheader" style={{ textAlign: 'center', fontSize: 11, color: theme.colors.textMuted }}>
            {w}
          </span>
        ))}
        {cells.map((day, i) => {
          if (day === null) return <span key={`blank-${i}`} />;
          const enabled = available.has(day);
          const chosen = day === current;
          return (
            <button
              key={day}
              type="button"
              role="gridcell"
              disabled={!enabled}
              aria-selected={chosen}
              data-has-data={enabled || undefined}
              onClick={() => onPick(day)}
              style={{
                position: 'relative',
                padding: '8px 0',
                border: 'none',
                borderRadius: theme.borderRadius.full,
                background: chosen ? theme.accent : 'transparent',
                color: chosen ? '#fff' : enabled ? theme.colors.text : theme.colors.textFaint,
                fontWeight: enabled ? 700 : 400,
                cursor: enabled ? 'pointer' : 'default',
              }}
            >
              {new Date(day).getDate()}
              {enabled && !chosen ? (
                <span style={{ position: 'absolute', left: '50%', bottom: 2, width: 4, height: 4, marginLeft: -2, borderRadius: 2, background: theme.accent }} />
              ) : null}
            </button>
          );
        })}
      </div>
      <button
        type="button"
        onClick={() => onPick(null)}
        style={{ width: '100%', marginTop: 8, padding: 12, border: 'none', borderTop: `1px solid ${theme.colors.border}`, background: 'transparent', color: theme.accent, fontWeight: 600, cursor: 'pointer' }}
      >
        {t('archive.allDays')}
      </button>
    </Sheet>
  );
}
