import { memo, useCallback, useEffect, useRef, useState } from 'react';
import { useTranslation } from 'react-i18next';
import { Icon } from '@/components';
import type { AcquisitionSummary, Campaign } from '@/lib/types';
import { useTheme, withAlpha } from '@/theme';
import { checkState, dayLabel, timeLabel, type CheckState, type DaySection } from './sections';

function CheckBox({ state, label, onChange }: { state: CheckState; label: string; onChange: () => void }) {
  const ref = useRef<HTMLInputElement>(null);
  useEffect(() => {
    if (ref.current) ref.current.indeterminate = state === 'some';
  }, [state]);
  return (
    <input
      ref={ref}
      type="checkbox"
      aria-label={label}
      aria-checked={state === 'some' ? 'mixed' : state === 'all'}
      checked={state === 'all'}
      onChange={onChange}
      onClick={(e) => e.stopPropagation()}
      style={{ width: 18, height: 18, margin: 0, cursor: 'pointer' }}
    />
  );
}

function Chip({ icon, text, color }: { icon: string; text: string; color: string }) {
  return (
    <span data-chip={icon} style={{ display: 'inline-flex', alignItems: 'center', gap: 4, maxWidth: 220, padding: '2px 8px', borderRadius: 10, background: withAlpha(color, '18'), color, fontSize: 11 }}>
      <Icon name={icon} size={11} color={color} />
      <span style={{ overflow: 'hidden', textOverflow: 'ellipsis', whiteSpace: 'nowrap' }}>{text}</span>
    </span>
  );
}

interface RowProps {
  a: AcquisitionSummary;
  name: string;
  time: string;
  selectLabel: string;
  campaign: Campaign | undefined;
  selected: boolean;
  onToggle: (id: number) => void;
  onOpen: (id: number) => void;
}

/** One acquisition; drawn again only when what it shows changes. */
const Row = memo(function Row({ a, name, time, selectLabel, campaign, selected, onToggle, onOpen }: RowProps) {
  const theme = useTheme();
  const placed = a.latitude !== 0 || a.longitude !== 0;
  return (
    <div
      data-testid="archive-row"
      data-selected={selected || undefined}
      onClick={() => onOpen(a.id)}
      style={{
        display: 'flex',
        alignItems: 'center',
        gap: 10,
        padding: '10px 12px',
        borderBottom: `1px solid ${theme.colors.border}`,
        background: selected ? withAlpha(theme.accent, '18') : 'transparent',
        cursor: 'pointer',
      }}
    >
      <CheckBox state={selected ? 'all' : 'none'} label={selectLabel} onChange={() => onToggle(a.id)} />
      <div style={{ flex: 1, minWidth: 0, display: 'flex', flexDirection: 'column', gap: 4 }}>
        <div style={{ display: 'flex', gap: 8, alignItems: 'baseline' }}>
          <span style={{ flex: 1, fontWeight: 600, fontSize: 14, color: theme.colors.text }}>{name}</span>
          <span style={{ fontSize: 12, color: theme.colors.textMuted, fontFamily: theme.typography.mono }}>{time}</span>
        </div>
        <div style={{ display: 'flex', flexWrap: 'wrap', gap: 6 }}>
          {campaign ? <Chip icon="flag" text={campaign.name} color={theme.accent} /> : null}
          {placed ? (a.etrexFix ? <Chip icon="navigation" text="eTrex" color={theme.colors.ok} /> : <Chip icon="map-pin" text="GPS" color={theme.colors.info} />) : null}
          {a.note ? <Chip icon="edit-2" text={a.note} color={theme.colors.textMuted} /> : null}
        </div>
      </div>
    </div>
  );
});

/** Rows drawn at once when the list appears: a full window's worth. */
export const FIRST_ROWS = 20;
/** Rows added in each following frame: each frame's work stays short however long the list is. */
export const ROWS_PER_FRAME = 30;

/**
 * How many rows to draw: the first ones at once, then more at every animation frame until all are drawn. It
 * only grows, so a list read again (the window regaining focus) is drawn again in one go, without flicker.
 */
function useRevealed(total: number): number {
  const [revealed, setRevealed] = useState(FIRST_ROWS);
  useEffect(() => {
    if (revealed >= total) return;
    const frame = requestAnimationFrame(() => setRevealed((n) => n + ROWS_PER_FRAME));
    return () => cancelAnimationFrame(frame);
  }, [revealed, total]);
  return revealed;
}

/** Stable callbacks that always call the latest ones given, so the rows' props stay the same between draws. */
function useLatest<A extends unknown[]>(callback: (...args: A) => void): (...args: A) => void {
  const ref = useRef(callback);
  ref.current = callback;
  return useCallback((...args: A) => ref.current(...args), []);
}

/**
 * One header per day, with a check box for the whole day, and the day's rows. A long list is drawn over a few
 * frames (`useRevealed`); the day headers always act on the whole day.
 */
export function AcquisitionList({
  sections,
  selection,
  campaigns,
  onToggle,
  onToggleDay,
  onOpen,
}: {
  sections: readonly DaySection[];
  selection: readonly number[];
  campaigns: readonly Campaign[];
  onToggle: (id: number) => void;
  onToggleDay: (ids: number[]) => void;
  onOpen: (id: number) => void;
}) {
  const { t, i18n } = useTranslation();
  const theme = useTheme();
  const toggle = useLatest(onToggle);
  const open = useLatest(onOpen);
  const total = sections.reduce((n, s) => n + s.items.length, 0);
  let budget = useRevealed(total);
  const selected = new Set(selection);
  return (
    <div style={{ display: 'flex', flexDirection: 'column', border: `1px solid ${theme.colors.border}`, borderRadius: 12, background: theme.colors.surface, overflow: 'hidden' }}>
      {sections.map(({ day, items }) => {
        if (budget <= 0) return null;
        const drawn = items.slice(0, budget);
        budget -= drawn.length;
        const ids = items.map((a) => a.id);
        const label = dayLabel(day, i18n.language);
        return (
          <section key={day} aria-label={label}>
            <div style={{ display: 'flex', alignItems: 'center', gap: 10, padding: '8px 12px', background: theme.colors.surfaceAlt, borderBottom: `1px solid ${theme.colors.border}` }}>
              <CheckBox state={checkState(ids, selection)} label={t('archive.selectDay', { day: label })} onChange={() => onToggleDay(ids)} />
              <span style={{ fontSize: 12, fontWeight: 700, letterSpacing: 0.5, color: theme.colors.textMuted }}>{label}</span>
            </div>
            {drawn.map((a) => {
              const name = `${a.site} · ${a.samplingPoint}`;
              return (
                <Row
                  key={a.id}
                  a={a}
                  name={name}
                  time={timeLabel(a.timestamp, i18n.language)}
                  selectLabel={t('archive.selectAcquisition', { name })}
                  campaign={a.campaignId ? campaigns.find((c) => c.id === a.campaignId) : undefined}
                  selected={selected.has(a.id)}
                  onToggle={toggle}
                  onOpen={open}
                />
              );
            })}
          </section>
        );
      })}
    </div>
  );
}
