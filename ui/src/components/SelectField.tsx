import { useTheme } from '@/theme';
import { Caption } from './Caption';
import { SelectDropdown, type SelectOption } from './SelectDropdown';

export interface SelectFieldProps<T extends string | number = string> {
  label?: string;
  value: T;
  options: readonly SelectOption<T>[];
  onChange: (value: T) => void;
  background?: string;
}

export function SelectField<T extends string | number = string>({ label, value, options, onChange, background }: SelectFieldProps<T>) {
  const theme = useTheme();
  return (
    <div>
      {label ? <Caption text={label} /> : null}
      <SelectDropdown value={value} options={options} onChange={onChange} backgroundColor={background ?? theme.colors.surface} />
    </div>
  );
}
