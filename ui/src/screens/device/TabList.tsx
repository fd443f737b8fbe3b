// The tab list of the device configuration and maintenance screens: one card of rows, icon and label.
import { Icon } from '@/components';
import { useTheme, withAlpha } from '@/theme';

export interface TabEntry<K extends string> {
  key: K;
  label: string;
  icon: string;
}

export function TabList<K extends string>({ tabs, selected, onSelect }: { tabs: TabEntry<K>[]; selected: K; onSelect: (k: K) => void }) {
  const theme = useTheme();
  return (
    <div
      role="tablist"
      style={{
        display: 'flex',
        flexDirection: 'column',
        gap: 4,
        padding: 6,
        background: theme.colors.surface,
        border: `1px solid ${theme.colors.border}`,
        borderRadius: 12,
      }}
    >
      {tabs.map((tab) => {
        const on = tab.key === selected;
        const color = on ? theme.accent : theme.colors.text;
        return (
          <button
            key={tab.key}
            type="button"
            role="tab"
            aria-selected={on}
            onClick={() => onSelect(tab.key)}
            style={{
              display: 'flex',
              alignItems: 'center',
              gap: 10,
              padding: '9px 10px',
              borderRadius: 8,
              border: `1px solid ${on ? withAlpha(theme.accent, '40') : 'transparent'}`,
              background: on ? withAlpha(theme.accent, '12') : 'transparent',
              color,
              fontSize: 14,
              fontWeight: on ? 700 : 500,
              cursor: 'pointer',
            }}
          >
            <Icon name={tab.icon} size={16} color={color} />
            {tab.label}
          </button>
        );
      })}
    </div>
  );
}

/** The header of the device sub-screens: a back arrow and the title. */
export function SubScreenHeader({ title, onBack }: { title: string; onBack: () => void }) {
  const theme = useTheme();
  return (
    <div style={{ display: 'flex', alignItems: 'center', gap: 10, padding: '10px 12px', borderBottom: `1px solid ${theme.colors.border}` }}>
      <button type="button" aria-label="back" onClick={onBack} style={{ border: 'none', background: 'transparent', padding: 4, cursor: 'pointer' }}>
        <Icon name="arrow-left" size={20} color={theme.colors.text} />
      </button>
      <h2 style={{ margin: 0, fontSize: 17, fontWeight: 700, color: theme.colors.text }}>{title}</h2>
    </div>
  );
}
