import { useTranslation } from 'react-i18next';
import { Icon } from '@/components';
import { orderFluxSensors, sensorColor, type StreamId } from '@/lib/flux';
import type { ChartMode } from '@/lib/store/liveChartSlice';
import { useTheme, withAlpha } from '@/theme';
import { dropdownLabel, toggleMulti } from './selection';
import type { VizSensor } from './types';

export interface StreamDropdownProps {
  mode: ChartMode;
  sensors: readonly VizSensor[];
  soloId: StreamId | null;
  multiIds: readonly StreamId[];
  onSoloChange: (id: StreamId) => void;
  onMultiChange: (ids: StreamId[]) => void;
  open: boolean;
  onOpenChange: (open: boolean) => void;
}

export function StreamDropdown({ mode, sensors, soloId, multiIds, onSoloChange, onMultiChange, open, onOpenChange }: StreamDropdownProps) {
  const { t } = useTranslation();
  const theme = useTheme();
  const quick: { label: string; ids: StreamId[] }[] = [
    { label: t('live.gases'), ids: orderFluxSensors(sensors).map((s) => s.id) },
    { label: t('live.all'), ids: sensors.map((s) => s.id) },
    { label: t('live.clear'), ids: [] },
  ];

  return (
    <div style={{ position: 'relative', zIndex: open ? 4 : undefined }}>
      <button
        type="button"
        aria-haspopup="listbox"
        aria-expanded={open}
        onClick={() => onOpenChange(!open)}
        style={{
          display: 'flex',
          alignItems: 'center',
          gap: 6,
          height: 32,
          padding: '0 10px',
          background: theme.colors.surfaceAlt,
          border: `1px solid ${theme.colors.border}`,
          borderRadius: theme.borderRadius.md,
          color: theme.colors.text,
          fontSize: 13,
          fontWeight: 600,
          cursor: 'pointer',
        }}
      >
        <span>{dropdownLabel(mode, sensors, soloId, multiIds, t('live.clear'))}</span>
        <Icon name={open ? 'chevron-up' : 'chevron-down'} size={14} color={theme.colors.textMuted} />
      </button>
      {open ? (
        <div
          role="listbox"
          aria-multiselectable={mode === 'multi'}
          style={{
            position: 'absolute',
            top: '100%',
            left: 0,
            marginTop: 4,
            minWidth: 220,
            maxHeight: 240,
            overflowY: 'auto',
            background: theme.colors.surface,
            border: `1px solid ${theme.colors.borderStrong}`,
            borderRadius: theme.borderRadius.md,
            boxShadow: '0 4px 16px rgba(0, 0, 0, 0.2)',
          }}
        >
          {mode === 'multi' ? (
            <div style={{ display: 'flex', gap: 6, padding: 8, borderBottom: `1px solid ${theme.colors.border}` }}>
              {quick.map((q) => (
                <button
                  key={q.label}
                  type="button"
                  onClick={() => onMultiChange(q.ids)}
                  style={{
                    padding: '4px 10px',
                    border: `1px solid ${theme.colors.border}`,
                    borderRadius: theme.borderRadius.full,
                    background: 'transparent',
                    color: theme.colors.textMuted,
                    fontSize: 12,
                    cursor: 'pointer',
                  }}
                >
                  {q.label}
                </button>
              ))}
            </div>
          ) : null}
          {sensors.map((s) => {
            const selected = mode === 'solo' ? s.id === soloId : multiIds.includes(s.id);
            const color = sensorColor(s.id, theme.accent);
            return (
              <button
                key={s.id}
                type="button"
                role="option"
                aria-selected={selected}
                onClick={() => {
                  if (mode === 'solo') {
                    onSoloChange(s.id);
                    onOpenChange(false);
                  } else {
                    onMultiChange(toggleMulti(multiIds, s.id));
                  }
                }}
                style={{
                  display: 'flex',
                  alignItems: 'center',
                  gap: 8,
                  width: '100%',
                  padding: '8px 10px',
                  border: 'none',
                  background: selected ? withAlpha(theme.accent, '18') : 'transparent',
                  color: theme.colors.text,
                  fontSize: 13,
                  textAlign: 'left',
                  cursor: 'pointer',
                }}
              >
                {mode === 'multi' ? (
                  <Icon name={selected ? 'check-square' : 'square'} size={14} color={selected ? theme.accent : theme.colors.textFaint} />
                ) : null}
                <span style={{ width: 8, height: 8, borderRadius: 4, background: selected ? color : theme.colors.textFaint }} />
                <span style={{ flex: 1 }}>{s.name}</span>
                <span style={{ color: theme.colors.textMuted, fontSize: 11 }}>{s.unit}</span>
                {mode === 'solo' && selected ? <Icon name="check" size={14} color={theme.accent} /> : null}
              </button>
            );
          })}
        </div>
      ) : null}
    </div>
  );
}
