import type { ReactNode } from 'react';
import { Icon } from '@/components';
import { useTheme } from '@/theme';

export interface DeviceRowProps {
  icon: 'bluetooth' | 'wifi';
  name: string;
  subtitle: string;
  /** Shown before the chevron (the age of a recent connection). */
  trailing?: ReactNode;
  disabled: boolean;
  onPress: () => void;
}

/** One instrument of a list: icon, name and subtitle, a chevron; pressing it connects. */
export function DeviceRow({ icon, name, subtitle, trailing, disabled, onPress }: DeviceRowProps) {
  const theme = useTheme();
  return (
    <button
      type="button"
      disabled={disabled}
      onClick={onPress}
      style={{
        display: 'flex',
        alignItems: 'center',
        gap: 12,
        width: '100%',
        padding: '10px 4px',
        border: 'none',
        borderTop: `1px solid ${theme.colors.border}`,
        background: 'transparent',
        color: theme.colors.text,
        textAlign: 'left',
        opacity: disabled ? 0.5 : 1,
        cursor: disabled ? 'default' : 'pointer',
      }}
    >
      <Icon name={icon} size={18} color={theme.accent} />
      <span style={{ flex: 1, minWidth: 0, display: 'flex', flexDirection: 'column', gap: 2 }}>
        <span style={{ fontSize: 14, fontWeight: 600, overflow: 'hidden', textOverflow: 'ellipsis' }}>{name}</span>
        <span style={{ fontSize: 12, color: theme.colors.textMuted, overflow: 'hidden', textOverflow: 'ellipsis' }}>
          {subtitle}
        </span>
      </span>
      {trailing !== undefined ? <span style={{ fontSize: 12, color: theme.colors.textFaint }}>{trailing}</span> : null}
      <Icon name="chevron-right" size={16} color={theme.colors.textFaint} />
    </button>
  );
}

/** An icon over a title and a hint, for a list with nothing to show. */
export function EmptyState({ icon, title, hint }: { icon?: string; title: string; hint?: string }) {
  const theme = useTheme();
  return (
    <div style={{ display: 'flex', flexDirection: 'column', alignItems: 'center', gap: 6, padding: '16px 8px', textAlign: 'center' }}>
      {icon ? <Icon name={icon} size={32} color={theme.colors.textFaint} /> : null}
      <span style={{ fontSize: 14, fontWeight: 600 }}>{title}</span>
      {hint ? <span style={{ fontSize: 12, color: theme.colors.textMuted }}>{hint}</span> : null}
    </div>
  );
}
