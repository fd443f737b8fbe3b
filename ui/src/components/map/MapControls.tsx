import type { CSSProperties } from 'react';
import { useTranslation } from 'react-i18next';
import { Icon } from '@/components/Icon';
import { Spinner } from '@/components/Spinner';
import { MAP_STYLE_KEYS, MAP_STYLE_LABEL_KEYS, type MapStyleKey } from '@/lib/map';
import { useTheme, withAlpha } from '@/theme';

/** The three base maps, terrain, satellite and streets, as a small switch. */
export function StyleSwitch({ value, onChange, style }: { value: MapStyleKey; onChange: (v: MapStyleKey) => void; style?: CSSProperties }) {
  const { t } = useTranslation();
  const theme = useTheme();
  return (
    <div
      role="tablist"
      style={{
        display: 'flex',
        gap: 2,
        padding: 2,
        borderRadius: 8,
        background: theme.colors.surface,
        border: `1px solid ${theme.colors.border}`,
        ...style,
      }}
    >
      {MAP_STYLE_KEYS.map((key) => {
        const selected = key === value;
        return (
          <button
            key={key}
            type="button"
            role="tab"
            aria-selected={selected}
            onClick={() => onChange(key)}
            style={{
              border: 'none',
              borderRadius: 6,
              padding: '4px 8px',
              fontSize: 11,
              fontWeight: 600,
              cursor: 'pointer',
              background: selected ? theme.colors.surfaceAlt : 'transparent',
              color: selected ? theme.accent : theme.colors.textMuted,
            }}
          >
            {t(MAP_STYLE_LABEL_KEYS[key])}
          </button>
        );
      })}
    </div>
  );
}

export interface MapIconButtonProps {
  label: string;
  icon: string;
  onPress: () => void;
  busy?: boolean;
  /** shown beside the icon */
  text?: string;
  style?: CSSProperties;
}

/** A small round-cornered button over a map; a spinner replaces the icon while busy. */
export function MapIconButton({ label, icon, onPress, busy, text, style }: MapIconButtonProps) {
  const theme = useTheme();
  return (
    <button
      type="button"
      aria-label={label}
      aria-busy={busy || undefined}
      onClick={onPress}
      style={{
        position: 'absolute',
        display: 'flex',
        alignItems: 'center',
        gap: 6,
        padding: text ? '6px 10px' : 7,
        borderRadius: 8,
        border: `1px solid ${theme.colors.border}`,
        background: theme.colors.surface,
        color: theme.colors.text,
        fontSize: 12,
        fontWeight: 600,
        cursor: 'pointer',
        lineHeight: 0,
        ...style,
      }}
    >
      {busy ? <Spinner size={16} color={theme.accent} /> : <Icon name={icon} size={16} color={theme.accent} />}
      {text ? <span style={{ lineHeight: '16px' }}>{text}</span> : null}
    </button>
  );
}

/** A strip along the bottom of a map. */
export function MapBanner({ children, testId }: { children: React.ReactNode; testId?: string }) {
  const theme = useTheme();
  return (
    <div
      data-testid={testId}
      style={{
        position: 'absolute',
        left: 0,
        right: 0,
        bottom: 0,
        display: 'flex',
        alignItems: 'center',
        gap: 6,
        padding: '6px 10px',
        background: withAlpha(theme.colors.surface, 'e6'),
        color: theme.colors.text,
        fontSize: 12,
        fontFamily: theme.typography.mono,
        whiteSpace: 'pre',
      }}
    >
      {children}
    </div>
  );
}

/** The text of a position: six decimals each, with degree signs, two spaces apart. */
export function formatPosition(lat: number, lon: number): string {
  return `${lat.toFixed(6)}°  ${lon.toFixed(6)}°`;
}
