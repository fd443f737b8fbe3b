import { useTheme } from '@/theme';

export function SectionHeader({ label }: { label: string }) {
  const theme = useTheme();
  return (
    <div style={{ textTransform: 'uppercase', fontSize: 11, fontWeight: 600, letterSpacing: 0.6, color: theme.colors.textMuted }}>
      {label}
    </div>
  );
}
