import { useState } from 'react';
import { useTheme, withAlpha } from '@/theme';
import { Icon } from './Icon';

export interface SelectOption<T extends string | number = string> {
  value: T;
  label: string;
}

export interface SelectDropdownProps<T extends string | number = string> {
  value: T;
  options: readonly SelectOption<T>[];
  onChange: (value: T) => void;
  backgroundColor?: string;
  borderColor?: string;
}

/** A button showing the chosen option that opens a list of the options below it. */
export function SelectDropdown<T extends string | number = string>({
  value,
  options,
  onChange,
  backgroundColor,
  borderColor,
}: SelectDropdownProps<T>) {
  const theme = useTheme();
  const [open, setOpen] = useState(false);
  const chosen = options.find((o) => o.value === value);
  const border = borderColor ?? theme.colors.border;

  return (
    <div style={{ position: 'relative' }}>
      <button
        type="button"
        aria-haspopup="listbox"
        aria-expanded={open}
        onClick={() => setOpen((o) => !o)}
        style={{
          display: 'flex',
          alignItems: 'center',
          justifyContent: 'space-between',
          gap: 8,
          boxSizing: 'border-box',
          width: '100%',
          height: 44,
          padding: '0 12px',
          background: backgroundColor ?? theme.colors.surfaceAlt,
          border: `1px solid ${border}`,
          borderRadius: theme.borderRadius.md,
          color: theme.colors.text,
          fontSize: theme.density.fontBase,
          cursor: 'pointer',
        }}
      >
        <span>{chosen ? chosen.label : String(value)}</span>
        <Icon name={open ? 'chevron-up' : 'chevron-down'} size={16} color={theme.colors.textMuted} />
      </button>
      {open ? (
        <div
          role="listbox"
          style={{
            position: 'absolute',
            zIndex: 10,
            left: 0,
            right: 0,
            top: '100%',
            marginTop: 4,
            background: theme.colors.surface,
            border: `1px solid ${theme.colors.borderStrong}`,
            borderRadius: theme.borderRadius.md,
            overflow: 'hidden',
          }}
        >
          {options.map((o) => {
            const selected = o.value === value;
            return (
              <button
                key={String(o.value)}
                type="button"
                role="option"
                aria-selected={selected}
                onClick={() => {
                  onChange(o.value);
                  setOpen(false);
                }}
                style={{
                  display: 'flex',
                  alignItems: 'center',
                  justifyContent: 'space-between',
                  width: '100%',
                  padding: '10px 12px',
                  border: 'none',
                  background: selected ? withAlpha(theme.accent, '18') : 'transparent',
                  color: selected ? theme.accent : theme.colors.text,
                  fontSize: theme.density.fontBase,
                  textAlign: 'left',
                  cursor: 'pointer',
                }}
              >
                <span>{o.label}</span>
                {selected ? <Icon name="check" size={16} color={theme.accent} /> : null}
              </button>
            );
          })}
        </div>
      ) : null}
    </div>
  );
}
