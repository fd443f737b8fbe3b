import { useEffect, useRef } from 'react';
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

function Row({ a, campaign, selected, onToggle, onOpen }: { a: AcquisitionSummary; campaign: Campaign | undefined; selected: boolean; onToggle: () => void; onOpen: () => void }) {
  const { t, i18n } = useTranslation();
  const theme = useTheme();
  const name = `${a.site} · ${a.samplingPoint}`;
  const placed = a.latitude !== 0 || a.longitude !== 0;
  return (
    <div
      data-testid="archive-row"
      data-selected={selected || undefined}
      onClick={onOpen}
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
      <CheckBox state={selected ? 'all' : 'none'} label={t('archive.selectAcquisition', { name })} onChange={onToggle} />
      <div style={{ flex: 1, minWidth: 0, display: 'flex', flexDirection: 'column', gap: 4 }}>
        <div style={{ display: 'flex', gap: 8, alignItems: 'baseline' }}>
          <span style={{ flex: 1, fontWeight: 600, fontSize: 14, color: theme.colors.text }}>{name}</span>
          <span style={{ fontSize: 12, color: theme.colors.textMuted, fontFamily: theme.typography.mono }}>{timeLabel(a.timestamp, i18n.language)}</span>
        </div>
        <div style={{ display: 'flex', flexWrap: 'wrap', gap: 6 }}>
          {campaign ? <Chip icon="flag" text={campaign.name} color={theme.accent} /> : null}
          {placed ? (a.etrexFix ? <Chip icon="navigation" text="eTrex" color={theme.colors.ok} /> : <Chip icon="map-pin" text="GPS" color={theme.colors.info} />) : null}
          {a.note ? <Chip icon="edit-2" text={a.note} color={theme.colors.textMuted} /> : null}
        </div>
      </div>
    </div>
  );
}

/** One header per day, with a check box for the whole day, and the day's rows. */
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
  return (
    <div style={{ display: 'flex', flexDirection: 'column', border: `1px solid ${theme.colors.border}`, borderRadius: 12, background: theme.colors.surface, overflow: 'hidden' }}>
      {sections.map(({ day, items }) => {
        const ids = items.map((a) => a.id);
        const label = dayLabel(day, i18n.language);
        return (
          <section key={day} aria-label={label}>
            <div style={{ display: 'flex', alignItems: 'center', gap: 10, padding: '8px 12px', background: theme.colors.surfaceAlt, borderBottom: `1px solid ${theme.colors.border}` }}>
              <CheckBox state={checkState(ids, selection)} label={t('archive.selectDay', { day: label })} onChange={() => onToggleDay(ids)} />
              <span style={{ fontSize: 12, fontWeight: 700, letterSpacing: 0.5, color: theme.colors.textMuted }}>{label}</span>
            </div>
            {items.map((a) => (
              <Row
                key={a.id}
                a={a}
                campaign={a.campaignId ? campaigns.find((c) => c.id === a.campaignId) : undefined}
                selected={selection.includes(a.id)}
                onToggle={() => onToggle(a.id)}
                onOpen={() => onOpen(a.id)}
              />
            ))}
          </section>
        );
      })}
    </div>
  );
}
