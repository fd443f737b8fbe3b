import { useTheme } from '@/theme';

export interface ToggleProps {
  value: boolean;
  onChange: (value: boolean) => void;
}

const OFF_TRACK = '#888888';

export function Toggle({ value, onChange }: ToggleProps) {
  const theme = useTheme();
  return (
    <button
      type="button"
      role="switch"
      aria-checked={value}
      onClick={() => onChange(!value)}
      style={{
        position: 'relative',
        flex: 'none',
        width: 50,
        height: 28,
        padding: 0,
        border: 'none',
        borderRadius: 14,
        background: value ? theme.accent : OFF_TRACK,
        transition: 'background-color 180ms',
        cursor: 'pointer',
      }}
    >
      <span
        style={{
          position: 'absolute',
          top: 3,
          left: 3,
          width: 22,
          height: 22,
          borderRadius: 11,
          background: '#ffffff',
          transform: `translateX(${value ? 22 : 0}px)`,
          transition: 'transform 180ms',
        }}
      />
    </button>
  );
}
