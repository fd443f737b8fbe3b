import { useState, type CSSProperties, type HTMLAttributes } from 'react';
import { useTheme } from '@/theme';
import { Caption } from './Caption';
import { Icon } from './Icon';

export type KeyboardType = 'default' | 'numeric' | 'number-pad' | 'decimal-pad' | 'email-address' | 'phone-pad' | 'url';

const INPUT_MODE: Record<KeyboardType, HTMLAttributes<HTMLInputElement>['inputMode']> = {
  default: 'text',
  numeric: 'numeric',
  'number-pad': 'numeric',
  'decimal-pad': 'decimal',
  'email-address': 'email',
  'phone-pad': 'tel',
  url: 'url',
};

export interface TextFieldProps {
  label?: string;
  value?: string;
  onChange?: (text: string) => void;
  keyboardType?: KeyboardType;
  placeholder?: string;
  secureTextEntry?: boolean;
  multiline?: boolean;
  numberOfLines?: number;
  onBlur?: () => void;
  selectTextOnFocus?: boolean;
  autoCapitalize?: 'none' | 'sentences' | 'words' | 'characters';
  /** With a non-empty value, an "x-circle" control calls it. */
  onClear?: () => void;
  background?: string;
  style?: CSSProperties;
}

export function TextField({
  label,
  value = '',
  onChange,
  keyboardType = 'default',
  placeholder,
  secureTextEntry,
  multiline,
  numberOfLines,
  onBlur,
  selectTextOnFocus,
  autoCapitalize = 'none',
  onClear,
  background,
  style,
}: TextFieldProps) {
  const theme = useTheme();
  const [focused, setFocused] = useState(false);
  const showClear = Boolean(onClear) && value.length > 0;

  const inputStyle: CSSProperties = {
    boxSizing: 'border-box',
    width: '100%',
    height: multiline ? 72 : 44,
    padding: multiline ? '10px 12px' : '0 12px',
    paddingRight: showClear ? 36 : 12,
    borderWidth: 1,
    borderStyle: 'solid',
    borderColor: focused ? theme.accent : theme.colors.border,
    borderRadius: theme.borderRadius.md,
    background: background ?? theme.colors.surface,
    color: theme.colors.text,
    fontSize: theme.density.fontBase,
    resize: 'none',
    outline: 'none',
    verticalAlign: 'top',
  };
  const common = {
    value,
    placeholder,
    autoCapitalize,
    autoCorrect: 'off',
    spellCheck: false,
    onChange: (e: { target: { value: string } }) => onChange?.(e.target.value),
    onFocus: (e: { target: HTMLInputElement | HTMLTextAreaElement }) => {
      setFocused(true);
      if (selectTextOnFocus) e.target.select();
    },
    onBlur: () => {
      setFocused(false);
      onBlur?.();
    },
    'aria-label': label,
    style: inputStyle,
  };

  return (
    <label style={{ display: 'block', ...style }}>
      {label ? <Caption text={label} /> : null}
      <span style={{ position: 'relative', display: 'block' }}>
        {multiline ? (
          <textarea {...common} rows={numberOfLines} />
        ) : (
          <input {...common} type={secureTextEntry ? 'password' : 'text'} inputMode={INPUT_MODE[keyboardType]} />
        )}
        {showClear ? (
          <button
            type="button"
            aria-label="clear"
            onClick={(e) => {
              e.preventDefault();
              onClear?.();
            }}
            style={{
              position: 'absolute',
              right: 8,
              top: multiline ? 8 : 12,
              padding: 0,
              border: 'none',
              background: 'transparent',
              cursor: 'pointer',
              lineHeight: 0,
            }}
          >
            <Icon name="x-circle" size={18} color={theme.colors.textFaint} />
          </button>
        ) : null}
      </span>
    </label>
  );
}
