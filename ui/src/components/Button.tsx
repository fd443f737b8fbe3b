import { useEffect, useRef, useState, type CSSProperties } from 'react';
import { useTheme, withAlpha, type Theme } from '@/theme';
import { Icon } from './Icon';
import { Spinner } from './Spinner';

export type ButtonVariant = 'primary' | 'ghost' | 'tinted' | 'destructive';

export interface ButtonColors {
  background: string;
  border: string;
  label: string;
}

/** Background, border and label colours of a variant, disabled or not. */
export function buttonColors(theme: Theme, variant: ButtonVariant, disabled: boolean): ButtonColors {
  const { accent } = theme;
  const { border, textMuted, textFaint, err } = theme.colors;
  switch (variant) {
    case 'ghost':
      return { background: 'transparent', border, label: textMuted };
    case 'tinted':
      return disabled
        ? { background: 'transparent', border, label: textFaint }
        : { background: withAlpha(accent, '18'), border: withAlpha(accent, '40'), label: accent };
    case 'destructive':
      return { background: withAlpha(err, '18'), border: withAlpha(err, '60'), label: err };
    case 'primary':
    default: {
      const background = disabled ? withAlpha(accent, '50') : accent;
      return { background, border: background, label: disabled ? textFaint : '#fff' };
    }
  }
}

export interface ButtonProps {
  label: string;
  /** When it returns a promise, the button stays busy until the promise settles. */
  onPress: () => unknown;
  variant?: ButtonVariant;
  size?: 'md' | 'sm';
  icon?: string;
  disabled?: boolean;
  busy?: boolean;
  flex?: number;
  style?: CSSProperties;
}

function isPromiseLike(v: unknown): v is PromiseLike<unknown> {
  return typeof (v as { then?: unknown } | null)?.then === 'function';
}

export function Button({ label, onPress, variant = 'primary', size = 'md', icon, disabled, busy, flex, style }: ButtonProps) {
  const theme = useTheme();
  const [ownBusy, setOwnBusy] = useState(false);
  // The ref answers a second press before React has re-rendered with the busy flag.
  const ownBusyRef = useRef(false);
  const mounted = useRef(true);
  useEffect(() => {
    mounted.current = true;
    return () => {
      mounted.current = false;
    };
  }, []);

  const isBusy = Boolean(busy) || ownBusy;
  const isDisabled = Boolean(disabled) || isBusy;
  const colors = buttonColors(theme, variant, isDisabled);
  const fontSize = size === 'sm' ? 12 : 14;

  const press = () => {
    if (ownBusyRef.current || isDisabled) return;
    const result = onPress();
    if (!isPromiseLike(result)) return;
    ownBusyRef.current = true;
    setOwnBusy(true);
    const done = () => {
      ownBusyRef.current = false;
      if (mounted.current) setOwnBusy(false);
    };
    // The caller owns the failure; the button only needs to know the action ended.
    result.then(done, done);
  };

  return (
    <button
      type="button"
      onClick={press}
      disabled={isDisabled}
      aria-busy={isBusy || undefined}
      style={{
        display: 'flex',
        flexDirection: 'row',
        alignItems: 'center',
        justifyContent: 'center',
        gap: 6,
        borderWidth: 1,
        borderStyle: 'solid',
        borderRadius: 8,
        padding: size === 'sm' ? '7px 12px' : '11px 16px',
        background: colors.background,
        borderColor: colors.border,
        color: colors.label,
        fontSize,
        fontWeight: 600,
        opacity: isBusy ? 0.6 : 1,
        cursor: isDisabled ? 'default' : 'pointer',
        flex,
        ...style,
      }}
    >
      {isBusy ? <Spinner size={fontSize} color={colors.label} /> : icon ? <Icon name={icon} size={fontSize} color={colors.label} /> : null}
      <span>{label}</span>
    </button>
  );
}
