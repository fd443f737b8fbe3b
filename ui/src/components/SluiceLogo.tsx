import { useTheme } from '@/theme';

/** The application's logo on a 64-unit grid: a ground line and three rising bubbles. */
export function SluiceLogo({ size = 32 }: { size?: number }) {
  const theme = useTheme();
  const ground = theme.name === 'dark' ? '#e9e6df' : '#3B2D2F';
  return (
    <svg width={size} height={size} viewBox="0 0 64 64" role="img" data-logo="">
      <rect x={8} y={48} width={48} height={3} rx={1.5} fill={ground} />
      <circle cx={17 + 3} cy={35 + 3} r={3} fill="#4FB8C0" />
      <circle cx={27.5 + 4.5} cy={21.5 + 4.5} r={4.5} fill="#D04079" />
      <circle cx={40 + 6} cy={6 + 6} r={6} fill="#F0CC4A" />
    </svg>
  );
}
