import { useTheme } from '@/theme';
import { stepValue, type StepLimits } from './wizardForm';

export interface StepControlProps {
  label: string;
  value: number;
  unit?: string;
  limits: StepLimits;
  onChange: (text: string) => void;
}

/** A label over − value + ; the new value goes back as decimal text. */
export function StepControl({ label, value, unit, limits, onChange }: StepControlProps) {
  const theme = useTheme();
  const press = (direction: -1 | 1) => onChange(String(stepValue(value, direction, limits)));
  const button = {
    width: 36,
    height: 36,
    border: 'none',
    borderRadius: 8,
    background: theme.colors.surfaceAlt,
    color: theme.colors.text,
    fontSize: 18,
    fontWeight: 600,
    cursor: 'pointer',
  } as const;
  return (
    <div role="group" aria-label={label} style={{ display: 'flex', flexDirection: 'column', gap: 4, flex: 1, minWidth: 120 }}>
      <span style={{ fontSize: 10, fontWeight: 700, letterSpacing: 0.6, textTransform: 'uppercase', color: theme.colors.textMuted }}>{label}</span>
      <div
        style={{
          display: 'flex',
          alignItems: 'center',
          justifyContent: 'space-between',
          gap: 6,
          padding: 4,
          borderRadius: 10,
          border: `1px solid ${theme.colors.border}`,
          background: theme.colors.surface,
        }}
      >
        <button type="button" aria-label={`${label} −`} onClick={() => press(-1)} style={button}>
          −
        </button>
        <span data-testid="step-value" style={{ fontFamily: theme.typography.mono, fontSize: 16 }}>
          {value}
          {unit ? <span style={{ fontSize: 11, color: theme.colors.textMuted, marginLeft: 3 }}>{unit}</span> : null}
        </span>
        <button type="button" aria-label={`${label} +`} onClick={() => press(1)} style={button}>
          +
        </button>
      </div>
    </div>
  );
}
