import { useTheme } from '@/theme';

/** The upper-case caption above a field. */
export function Caption({ text }: { text: string }) {
  const theme = useTheme();
  return (
    <span
      style={{
        display: 'block',
        textTransform: 'uppercase',
        fontSize: 10,
        fontWeight: 700,
        letterSpacing: 0.6,
        color: theme.colors.textMuted,
        marginBottom: 4,
      }}
    >
      {text}
    </span>
  );
}
