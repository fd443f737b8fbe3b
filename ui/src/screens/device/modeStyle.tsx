// The sensor mode as a pill with a dot, and the colours the cards give each mode.
import type { ReactNode } from 'react';
import { useTranslation } from 'react-i18next';
import { Icon } from '@/components';
import { canControlSensors, type SensorModeName } from '@/lib/store';
import { useTheme, withAlpha, type Theme } from '@/theme';

/** A mode in which the instrument runs a cycle of its own: neither switchable nor unknown. */
export const isRunningMode = (mode: SensorModeName) => !canControlSensors(mode) && mode !== 'unknown';

/** Ok while acquiring, faint while paused or unknown, warning otherwise. */
export function modeColor(theme: Theme, mode: SensorModeName): string {
  if (mode === 'acquiring') return theme.colors.ok;
  if (mode === 'paused' || mode === 'unknown') return theme.colors.textFaint;
  return theme.colors.warn;
}

export function ModePill({ mode, color }: { mode: SensorModeName; color: string }) {
  const { t } = useTranslation();
  const theme = useTheme();
  return (
    <span
      data-testid="mode-pill"
      style={{
        display: 'inline-flex',
        alignItems: 'center',
        gap: 6,
        padding: '3px 10px',
        borderRadius: theme.borderRadius.full,
        background: withAlpha(color, '18'),
        color: theme.colors.text,
        fontSize: 12,
        fontWeight: 600,
      }}
    >
      <span style={{ width: 7, height: 7, borderRadius: 4, background: color }} />
      {t(`device.sensorMode.${mode}`)}
    </span>
  );
}

/** A card's header row: a title, something on the right, and a press that toggles the body. */
export function CardHeader({
  title,
  subtitle,
  subtitleColor,
  icon,
  expanded,
  onToggle,
  right,
}: {
  title: string;
  subtitle?: string;
  subtitleColor?: string;
  icon?: string;
  expanded?: boolean;
  onToggle?: () => void;
  right?: ReactNode;
}) {
  const theme = useTheme();
  return (
    <div style={{ display: 'flex', alignItems: 'center', gap: 10 }}>
      <button
        type="button"
        onClick={onToggle}
        aria-expanded={expanded}
        style={{
          flex: 1,
          display: 'flex',
          alignItems: 'center',
          gap: 10,
          padding: 0,
          border: 'none',
          background: 'transparent',
          color: theme.colors.text,
          cursor: onToggle ? 'pointer' : 'default',
          textAlign: 'left',
        }}
      >
        {icon && <IconBox name={icon} />}
        <span style={{ display: 'flex', flexDirection: 'column', gap: 2, flex: 1 }}>
          <span style={{ fontSize: 15, fontWeight: 700 }}>{title}</span>
          {subtitle && <span style={{ fontSize: 12, color: subtitleColor ?? theme.colors.textMuted }}>{subtitle}</span>}
        </span>
        {onToggle && <Chevron open={Boolean(expanded)} />}
      </button>
      {right}
    </div>
  );
}


function IconBox({ name }: { name: string }) {
  const theme = useTheme();
  return <Icon name={name} size={18} color={theme.accent} />;
}

function Chevron({ open }: { open: boolean }) {
  const theme = useTheme();
  return <Icon name={open ? 'chevron-up' : 'chevron-down'} size={16} color={theme.colors.textFaint} />;
}
