import { useTranslation } from 'react-i18next';
import { Button } from '@/components';
import { isUpdaterAvailable, useUpdaterStore } from '@/lib/updater';
import { useTheme } from '@/theme';
import { APP_VERSION_TEXT, PLATFORM_TEXT } from './appInfo';
import { updateStatusText } from './updateStatus';

function InfoRow({ label, value }: { label: string; value: string }) {
  const theme = useTheme();
  return (
    <div>
      <div style={{ textTransform: 'uppercase', fontSize: 10, fontWeight: 700, letterSpacing: 0.6, color: theme.colors.textMuted }}>
        {label}
      </div>
      <div style={{ fontFamily: theme.typography.mono, fontSize: 14, color: theme.colors.text }}>{value}</div>
    </div>
  );
}

function UpdateBlock() {
  const { t } = useTranslation();
  const theme = useTheme();
  const status = useUpdaterStore((s) => s.status);
  const info = useUpdaterStore((s) => s.info);
  const error = useUpdaterStore((s) => s.error);
  const busy = status === 'checking' || status === 'downloading';
  return (
    <div data-testid="update-block" style={{ display: 'flex', flexDirection: 'column', gap: 8 }}>
      <div style={{ fontSize: theme.density.fontBase, fontWeight: 600 }}>{t('updater.settings.label')}</div>
      <div style={{ fontSize: 13, color: theme.colors.textMuted }}>{updateStatusText({ status, info, error }, t)}</div>
      {status === 'available' ? (
        <Button label={t('updater.updateNow')} icon="download" busy={busy} onPress={() => useUpdaterStore.getState().install()} />
      ) : (
        <Button
          label={t('updater.checkNow')}
          variant="tinted"
          icon="refresh-ccw"
          busy={busy}
          onPress={() => useUpdaterStore.getState().check()}
        />
      )}
    </div>
  );
}

/** The version and platform rows; inside the desktop host also the update controls. */
export function AboutSection() {
  const { t } = useTranslation();
  return (
    <>
      <InfoRow label={t('settings.about.appVersion')} value={APP_VERSION_TEXT} />
      <InfoRow label={t('settings.about.platform')} value={PLATFORM_TEXT} />
      {isUpdaterAvailable() ? <UpdateBlock /> : null}
    </>
  );
}
