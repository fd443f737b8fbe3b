import { useTranslation } from 'react-i18next';
import { ScreenLayout } from '@/components';
import { useTheme } from '@/theme';

/** A screen that is not built yet: only its title. */
export function PendingScreen({ titleKey }: { titleKey: string }) {
  const { t } = useTranslation();
  const theme = useTheme();
  return (
    <ScreenLayout>
      <h2 style={{ margin: 0, fontSize: 20, fontWeight: 700, color: theme.colors.text }}>{t(titleKey)}</h2>
    </ScreenLayout>
  );
}
