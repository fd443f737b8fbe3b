// Pieces the Maintenance screen's tabs share: the action row, the version card and the dialog sheet.
import type { ReactNode } from 'react';
import { Button, Icon, type ButtonVariant } from '@/components';
import { useTheme, withAlpha } from '@/theme';

export function ActionRow({
  icon,
  label,
  description,
  button,
  onPress,
  variant = 'tinted',
  busy,
  disabled,
}: {
  icon: string;
  label: string;
  description: string;
  button: string;
  onPress: () => unknown;
  variant?: ButtonVariant;
  busy?: boolean;
  disabled?: boolean;
}) {
  const theme = useTheme();
  const destructive = variant === 'destructive';
  return (
    <div style={{ display: 'flex', alignItems: 'center', gap: 12 }}>
      <div
        style={{
          width: 36,
          height: 36,
          borderRadius: 10,
          display: 'grid',
          placeItems: 'center',
          background: withAlpha(destructive ? theme.colors.err : theme.accent, '18'),
          flex: 'none',
        }}
      >
        <Icon name={icon} size={18} color={destructive ? theme.colors.err : theme.accent} />
      </div>
      <div style={{ flex: 1, minWidth: 0 }}>
        <div style={{ fontSize: 14, fontWeight: 600, color: theme.colors.text }}>{label}</div>
        <div style={{ fontSize: 12, color: theme.colors.textMuted }}>{description}</div>
      </div>
      <Button label={button} size="sm" variant={variant} busy={busy} disabled={disabled} onPress={onPress} />
    </div>
  );
}

/** A dimmed backdrop with a centred sheet; `onClose` is the platform's close request (Escape, a backdrop press). */
export function Sheet({ title, children, onClose, testId }: { title: string; children: ReactNode; onClose?: () => void; testId?: string }) {
  const theme = useTheme();
  return (
    <div
      data-testid={testId}
      onClick={onClose}
      onKeyDown={(e) => e.key === 'Escape' && onClose?.()}
      style={{ position: 'fixed', inset: 0, display: 'grid', placeItems: 'center', background: 'rgba(0,0,0,0.55)', padding: 24, zIndex: 20 }}
    >
      <div
        role="dialog"
        aria-label={title}
        onClick={(e) => e.stopPropagation()}
        style={{
          width: '100%',
          maxWidth: 360,
          boxSizing: 'border-box',
          display: 'flex',
          flexDirection: 'column',
          gap: 12,
          padding: 24,
          borderRadius: 16,
          border: `1px solid ${theme.colors.border}`,
          background: theme.colors.surface,
        }}
      >
        <div style={{ fontSize: 16, fontWeight: 700, color: theme.colors.text }}>{title}</div>
        {children}
      </div>
    </div>
  );
}

export function Message({ children, color }: { children: ReactNode; color?: string }) {
  const theme = useTheme();
  return <div style={{ fontSize: 13, lineHeight: '18px', color: color ?? theme.colors.textMuted }}>{children}</div>;
}
