import type { CSSProperties, ReactNode } from 'react';
import { useTheme } from '@/theme';

export interface StatBoxProps {
  topLabel?: string;
  topLabelColor?: string;
  value?: ReactNode;
  valueColor?: string;
  unit?: string;
  bottomLabel?: string;
  dotColor?: string;
  /** Compact form with the unit below the value. */
  unitOnBottom?: boolean;
  style?: CSSProperties;
}

export function StatBox({ topLabel, topLabelColor, value, valueColor, unit, bottomLabel, dotColor, unitOnBottom, style }: StatBoxProps) {
  const theme = useTheme();
  const muted = theme.colors.textMuted;
  return (
    <div
      style={{
        display: 'flex',
        flexDirection: 'column',
        gap: 4,
        minWidth: unitOnBottom ? 88 : 120,
        padding: unitOnBottom ? 8 : 12,
        background: theme.colors.surfaceAlt,
        borderRadius: theme.borderRadius.md,
        ...style,
      }}
    >
      <div style={{ display: 'flex', alignItems: 'center', gap: 6 }}>
        {dotColor ? <span data-dot="" style={{ width: 8, height: 8, borderRadius: 4, background: dotColor }} /> : null}
        {topLabel ? (
          <span style={{ textTransform: 'uppercase', fontSize: 10, fontWeight: 700, letterSpacing: 0.6, color: topLabelColor ?? muted }}>
            {topLabel}
          </span>
        ) : null}
      </div>
      <div style={{ display: 'flex', alignItems: 'baseline', gap: 4 }}>
        <span style={{ fontFamily: theme.typography.mono, fontSize: 22, color: valueColor ?? theme.colors.text }}>{value}</span>
        {unit && !unitOnBottom ? <span style={{ fontFamily: theme.typography.mono, fontSize: 12, color: muted }}>{unit}</span> : null}
      </div>
      {unitOnBottom ? (
        unit ? <span style={{ fontFamily: theme.typography.mono, fontSize: 11, color: muted }}>{unit}</span> : null
      ) : bottomLabel ? (
        <span style={{ fontSize: 11, color: muted }}>{bottomLabel}</span>
      ) : null}
    </div>
  );
}
