// The operator's preferences. Every field edits a pending copy in the settings store; Save makes them take
// effect together (the root layout then applies language and theme), Cancel drops them. The screen keeps no
// state of its own, so pending edits survive leaving and re-entering it.
import type { ComponentType } from 'react';
import { useTranslation } from 'react-i18next';
import { Button, Card, CoachmarkTarget, ScreenLayout } from '@/components';
import { useSettingsStore, type SettingsSection } from '@/lib/settings';
import { useTheme } from '@/theme';
import { AboutSection } from './AboutSection';
import { GeneralSection } from './GeneralSection';
import { hasPendingChanges } from './pending';
import { SECTIONS } from './sections';
import { SectionNav } from './SectionNav';
import { SensorLimitsSection } from './SensorLimitsSection';
import { UnitsSection } from './UnitsSection';

const CONTENT: Record<SettingsSection, ComponentType> = {
  general: GeneralSection,
  units: UnitsSection,
  sensorLimits: SensorLimitsSection,
  about: AboutSection,
};

function Footer() {
  const { t } = useTranslation();
  const changed = useSettingsStore(hasPendingChanges);
  const { saveSettings, resetPending } = useSettingsStore.getState();
  return (
    <div style={{ display: 'flex', justifyContent: 'flex-end', gap: 8, paddingTop: 6 }}>
      <Button label={t('settings.cancel')} variant="ghost" onPress={resetPending} />
      <Button label={t('settings.save')} icon="check" disabled={!changed} onPress={saveSettings} />
    </div>
  );
}

export function SettingsScreen() {
  const { t } = useTranslation();
  const theme = useTheme();
  const section = useSettingsStore((s) => s.settingsSection);
  const Content = CONTENT[section];
  const titleKey = SECTIONS.find((s) => s.id === section)?.titleKey ?? 'settings.title';
  return (
    <ScreenLayout>
      <header>
        <h2 style={{ margin: 0, fontSize: 20, fontWeight: 700, color: theme.colors.text }}>{t('settings.title')}</h2>
        <p style={{ margin: '4px 0 0', fontSize: 13, color: theme.colors.textMuted }}>{t('settings.subtitle')}</p>
      </header>
      <SectionNav />
      <CoachmarkTarget id="settings.content">
        <Card>
          <section aria-labelledby="settings-section-title" style={{ display: 'flex', flexDirection: 'column', gap: 12 }}>
            <h3 id="settings-section-title" style={{ margin: 0, fontSize: 16, fontWeight: 700 }}>
              {t(titleKey)}
            </h3>
            <Content />
            <Footer />
          </section>
        </Card>
      </CoachmarkTarget>
    </ScreenLayout>
  );
}
