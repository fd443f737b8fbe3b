import { useTranslation } from 'react-i18next';
import { Card, CoachmarkTarget, Icon } from '@/components';
import { useSettingsStore } from '@/lib/settings';
import { useTheme, withAlpha } from '@/theme';
import { SECTIONS } from './sections';

/** One row per section; pressing a row opens it and keeps every pending edit. */
export function SectionNav() {
  const { t } = useTranslation();
  const theme = useTheme();
  const current = useSettingsStore((s) => s.settingsSection);
  const setSection = useSettingsStore((s) => s.setSettingsSection);
  return (
    <CoachmarkTarget id="settings.nav">
      <Card style={{ padding: 6, gap: 2 }}>
        <nav aria-label={t('settings.title')} style={{ display: 'flex', flexDirection: 'column', gap: 2 }}>
          {SECTIONS.map((section) => {
            const active = section.id === current;
            const color = active ? theme.accent : theme.colors.text;
            return (
              <button
                key={section.id}
                type="button"
                aria-current={active ? 'page' : undefined}
                onClick={() => setSection(section.id)}
                style={{
                  display: 'flex',
                  alignItems: 'center',
                  gap: 10,
                  padding: '10px 12px',
                  border: 'none',
                  borderRadius: theme.borderRadius.md,
                  background: active ? withAlpha(theme.accent, '18') : 'transparent',
                  color,
                  fontSize: theme.density.fontBase,
                  fontWeight: active ? 600 : 500,
                  textAlign: 'left',
                  cursor: 'pointer',
                }}
              >
                <Icon name={section.icon} size={18} color={active ? theme.accent : theme.colors.textMuted} />
                <span>{t(section.titleKey)}</span>
              </button>
            );
          })}
        </nav>
      </Card>
    </CoachmarkTarget>
  );
}
