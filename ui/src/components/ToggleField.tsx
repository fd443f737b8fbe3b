import { useTheme } from '@/theme';
import { Toggle } from './Toggle';

export interface ToggleFieldProps {
  label: string;
  value: boolean;
  onChange: (value: boolean) => void;
}

export function ToggleField({ label, value, onChange }: ToggleFieldProps) {
  const theme = useTheme();
  return (
    <div style={{ display: 'flex', alignItems: 'center', gap: theme.spacing.md, minHeight: theme.density.rowH }}>
      <span style={{ flex: 1, color: theme.colors.text, fontSize: theme.density.fontBase }}>{label}</span>
      <Toggle value={value} onChange={onChange} />
    </div>
  );
}
