// Pieces the Maintenance screen's tabs share: the action row and the message text; the dialog sheet.
import type { ReactNode } from 'react';
import { Button, Icon, type ButtonVariant } from '@/components';
import { useTheme, withAlpha } from '@/theme';

export { Sheet } from '../device/Sheet';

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

export function Message({ children, color }: { children: ReactNode; color?: string }) {
  const theme = useTheme();
  return <div style={{ fontSize: 13, lineHeight: '18px', color: color ?? theme.colors.textMuted }}>{children}</div>;
}
