import type { ReactNode } from 'react';
import { useTheme } from '@/theme';

export function StatItem({ label, value, unit }: { label?: string; value?: ReactNode; unit?: string }) {
  const theme = useTheme();
  return (
    <div style={{ display: 'flex', flexDirection: 'column', gap: 2 }}>
      {label ? <span style={{ fontSize: 11, color: theme.colors.textMuted }}>{label}</span> : null}
      <span style={{ display: 'flex', alignItems: 'baseline', gap: 4 }}>
        <span style={{ fontFamily: theme.typography.mono, fontSize: 18, color: theme.colors.text }}>{value}</span>
        {unit ? <span style={{ fontFamily: theme.typography.mono, fontSize: 11, color: theme.colors.textMuted }}>{unit}</span> : null}
      </span>
    </div>
  );
}
