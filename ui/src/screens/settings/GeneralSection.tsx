import { useTranslation } from 'react-i18next';
import { Button, SelectField } from '@/components';
import { useOnboardingStore, useSettingsStore, type Language, type ThemeSetting } from '@/lib/settings';
import { useStore } from '@/lib/store';
import { useTheme } from '@/theme';

const LANGUAGES: readonly Language[] = ['en', 'it'];
const THEMES: readonly ThemeSetting[] = ['system', 'light', 'dark'];

/** Every tour shows again on its screen's next visit; this acts at once, without Save. */
export function resetWalkthroughs(t: (key: string) => string) {
  useOnboardingStore.getState().resetAll();
  useStore.getState().showSnackbar(t('onboarding.reset.done'), 'ok');
}

export function GeneralSection() {
  const { t } = useTranslation();
  const theme = useTheme();
  const language = useSettingsStore((s) => s.pendingLanguage);
  const themeSetting = useSettingsStore((s) => s.pendingTheme);
  const setLanguage = useSettingsStore((s) => s.setPendingLanguage);
  const setTheme = useSettingsStore((s) => s.setPendingTheme);
  return (
    <>
      <SelectField<Language>
        label={t('settings.general.language.label')}
        value={language}
        options={LANGUAGES.map((value) => ({ value, label: t(`settings.general.language.${value}`) }))}
        onChange={setLanguage}
      />
      <SelectField<ThemeSetting>
        label={t('settings.general.theme.label')}
        value={themeSetting}
        options={THEMES.map((value) => ({ value, label: t(`settings.general.theme.${value}`) }))}
        onChange={setTheme}
      />
      <div data-testid="tour-reset" style={{ display: 'flex', alignItems: 'center', gap: 12, paddingTop: 4 }}>
        <div style={{ flex: 1, minWidth: 0 }}>
          <div style={{ fontSize: theme.density.fontBase, fontWeight: 600 }}>{t('onboarding.reset.label')}</div>
          <div style={{ fontSize: 12, color: theme.colors.textMuted }}>{t('onboarding.reset.hint')}</div>
        </div>
        <Button label={t('onboarding.reset.button')} variant="ghost" size="sm" icon="rotate-ccw" onPress={() => resetWalkthroughs(t)} />
      </div>
    </>
  );
}
