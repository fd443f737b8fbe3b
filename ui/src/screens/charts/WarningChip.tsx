import type { ReactNode } from 'react';
import { Icon } from '@/components';
import { useTheme, withAlpha } from '@/theme';

export interface WarningChipProps {
  icon: string;
  label: string;
  /** Over the chart (surface colour with a shadow) rather than inline (warn tint). */
  floating?: boolean;
}

export function WarningChip({ icon, label, floating }: WarningChipProps) {
  const theme = useTheme();
  const warn = theme.colors.warn;
  return (
    <span
      role="status"
      style={{
        display: 'inline-flex',
        alignItems: 'center',
        gap: 6,
        padding: '4px 10px',
        border: `1px solid ${warn}`,
        borderRadius: theme.borderRadius.full,
        background: floating ? theme.colors.surface : withAlpha(warn, '22'),
        boxShadow: floating ? '0 2px 8px rgba(0, 0, 0, 0.18)' : undefined,
        color: warn,
        fontSize: 12,
        fontWeight: 700,
      }}
    >
      <Icon name={icon} size={12} color={warn} />
      {label}
    </span>
  );
}

/** Floating, the stack lies over the top of the chart, centred, and lets every touch through. */
export function WarningChipStack({ floating, children }: { floating?: boolean; children?: ReactNode }) {
  return (
    <div
      data-chips={floating ? 'floating' : 'inline'}
      style={{
        display: 'flex',
        flexWrap: 'wrap',
        justifyContent: 'center',
        gap: 6,
        ...(floating ? { position: 'absolute', top: 6, left: 0, right: 0, pointerEvents: 'none', zIndex: 2 } : {}),
      }}
    >
      {children}
    </div>
  );
}
