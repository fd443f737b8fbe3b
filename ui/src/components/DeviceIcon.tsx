import { useTheme, withAlpha } from '@/theme';

/** The instrument symbol, drawn on a 56-unit grid. */
export function DeviceIcon({ size = 56 }: { size?: number }) {
  const theme = useTheme();
  const accent = theme.accent;
  return (
    <svg width={size} height={size} viewBox="0 0 56 56" aria-hidden="true" data-device-icon="">
      <rect x={0} y={0} width={56} height={56} rx={12} fill={withAlpha(accent, '22')} />
      <rect x={15} y={15} width={26} height={26} rx={4} fill="none" stroke={accent} strokeWidth={2} />
      {/* Inside the outline (from y 16), 8 units of space, then a dot of diameter 8. */}
      <circle cx={28} cy={16 + 8 + 4} r={4} fill={accent} />
    </svg>
  );
}
