import { useTheme } from '@/theme';
import { Icon } from './Icon';

export interface Segment<T extends string = string> {
  value: T;
  label: string;
  icon?: string;
}

export interface SegmentedControlProps<T extends string = string> {
  segments: readonly Segment<T>[];
  value: T;
  onChange: (value: T) => void;
}

export function SegmentedControl<T extends string = string>({ segments, value, onChange }: SegmentedControlProps<T>) {
  const theme = useTheme();
  return (
    <div
      role="tablist"
      style={{ display: 'flex', gap: 4, padding: 4, background: theme.colors.surfaceAlt, borderRadius: theme.borderRadius.md }}
    >
      {segments.map((s) => {
        const selected = s.value === value;
        const color = selected ? theme.accent : theme.colors.textMuted;
        return (
          <button
            key={s.value}
            type="button"
            role="tab"
            aria-selected={selected}
            onClick={() => onChange(s.value)}
            style={{
              flex: 1,
              display: 'flex',
              alignItems: 'center',
              justifyContent: 'center',
              gap: 6,
              padding: '8px 10px',
              border: 'none',
              borderRadius: theme.borderRadius.sm + 2,
              background: selected ? theme.colors.surface : 'transparent',
              color,
              fontSize: 13,
              fontWeight: 600,
              cursor: 'pointer',
            }}
          >
            {s.icon ? <Icon name={s.icon} size={14} color={color} /> : null}
            <span>{s.label}</span>
          </button>
        );
      })}
    </div>
  );
}
