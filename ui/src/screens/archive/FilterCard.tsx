import type { ReactNode } from 'react';
import { useTranslation } from 'react-i18next';
import { Card, Icon } from '@/components';
import { useTheme, withAlpha } from '@/theme';

export type FilterField = 'date' | 'site' | 'campaign';

export interface FilterChoice {
  field: FilterField;
  label: string;
  placeholder: string;
  /** what is chosen, as shown; null when the filter is not set */
  value: string | null;
}

/** The filter header (collapsible), the three filter fields and, always visible, the action row. */
export function FilterCard({
  choices,
  collapsed,
  onToggle,
  onOpen,
  actions,
}: {
  choices: readonly FilterChoice[];
  collapsed: boolean;
  onToggle: () => void;
  onOpen: (field: FilterField) => void;
  actions: ReactNode;
}) {
  const { t } = useTranslation();
  const theme = useTheme();
  const anySet = choices.some((c) => c.value !== null);
  return (
    <Card>
      <button
        type="button"
        aria-expanded={!collapsed}
        onClick={onToggle}
        style={{ display: 'flex', alignItems: 'center', gap: 8, padding: 0, border: 'none', background: 'transparent', color: theme.colors.text, cursor: 'pointer' }}
      >
        <span style={{ fontWeight: 700, fontSize: 14 }}>{t('archive.filtersTitle')}</span>
        {anySet ? <span data-testid="filters-dot" style={{ width: 6, height: 6, borderRadius: 3, background: theme.accent }} /> : null}
        <span style={{ flex: 1 }} />
        <Icon name={collapsed ? 'chevron-down' : 'chevron-up'} size={16} color={theme.colors.textMuted} />
      </button>
      {collapsed ? null : (
        <div style={{ display: 'flex', flexWrap: 'wrap', gap: 8 }}>
          {choices.map((c) => (
            <button
              key={c.field}
              type="button"
              aria-label={c.label}
              data-set={c.value !== null || undefined}
              onClick={() => onOpen(c.field)}
              style={{
                flex: '1 1 140px',
                display: 'flex',
                flexDirection: 'column',
                alignItems: 'flex-start',
                gap: 2,
                padding: '8px 10px',
                borderRadius: theme.borderRadius.md,
                border: `1px solid ${c.value !== null ? theme.accent : theme.colors.border}`,
                background: c.value !== null ? withAlpha(theme.accent, '18') : theme.colors.surfaceAlt,
                color: theme.colors.text,
                cursor: 'pointer',
                textAlign: 'left',
              }}
            >
              <span style={{ fontSize: 11, color: theme.colors.textMuted }}>{c.label}</span>
              <span style={{ fontSize: 13, fontWeight: 600, color: c.value !== null ? theme.accent : theme.colors.textFaint }}>
                {c.value ?? c.placeholder}
              </span>
            </button>
          ))}
        </div>
      )}
      <div style={{ display: 'flex', flexWrap: 'wrap', gap: 8 }}>{actions}</div>
    </Card>
  );
}
