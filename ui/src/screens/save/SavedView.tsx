import { useTranslation } from 'react-i18next';
import { Button, Icon } from '@/components';
import type { Acquisition } from '@/lib/types';
import { useTheme } from '@/theme';

/** After a successful save: what was stored, and a button that closes the dialog. */
export function SavedView({ saved, onDone }: { saved: Pick<Acquisition, 'site' | 'samplingPoint' | 'timestamp'>; onDone: () => void }) {
  const { t } = useTranslation();
  const theme = useTheme();
  return (
    <div data-testid="save-done" style={{ display: 'flex', flexDirection: 'column', alignItems: 'center', gap: 8, textAlign: 'center' }}>
      <Icon name="check-circle" size={40} color={theme.colors.ok} />
      <span style={{ fontSize: 17, fontWeight: 700 }}>{t('live.saveModal.savedTitle')}</span>
      <span style={{ fontSize: 14 }}>{`${saved.site} · ${saved.samplingPoint}`}</span>
      <span style={{ fontSize: 12, color: theme.colors.textMuted }}>{new Date(saved.timestamp).toLocaleString()}</span>
      <Button label={t('live.saveModal.done')} onPress={onDone} style={{ alignSelf: 'stretch' }} />
    </div>
  );
}
