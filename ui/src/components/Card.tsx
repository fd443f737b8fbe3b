import type { CSSProperties, ReactNode } from 'react';
import { useTheme } from '@/theme';

export function Card({ children, style }: { children?: ReactNode; style?: CSSProperties }) {
  const theme = useTheme();
  return (
    <div
      style={{
        display: 'flex',
        flexDirection: 'column',
        gap: 10,
        padding: 14,
        background: theme.colors.surface,
        border: `1px solid ${theme.colors.border}`,
        borderRadius: 12,
        ...style,
      }}
    >
      {children}
    </div>
  );
}
