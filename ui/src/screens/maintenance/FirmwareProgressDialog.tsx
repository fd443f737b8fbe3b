// The firmware update's progress, from the store; it cannot be closed while the update runs.
import { useTranslation } from 'react-i18next';
import { Button, Icon, IndeterminateBar } from '@/components';
import { useStore } from '@/lib/store';
import { useTheme } from '@/theme';
import { Message, Sheet } from './parts';

export function FirmwareProgressDialog() {
  const { t } = useTranslation();
  const theme = useTheme();
  const { phase, progress } = useStore((s) => s.fwUpdate);
  if (phase === 'idle') return null;
  const pct = Math.round(progress * 100);
  const title =
    phase === 'done'
      ? t('deviceMaintenance.firmware.doneTitle')
      : phase === 'error'
        ? t('deviceMaintenance.firmware.errorTitle')
        : phase === 'uploading'
          ? `${t('deviceMaintenance.firmware.uploading')} ${pct}%`
          : phase === 'installing'
            ? t('deviceMaintenance.firmware.installing')
            : t('deviceMaintenance.firmware.preparing');
  const ended = phase === 'done' || phase === 'error';
  const close = () => {
    if (ended) useStore.getState().setFwUpdate({ phase: 'idle', progress: 0, error: null });
  };
  return (
    <Sheet title={title} onClose={close} testId="fw-progress">
      {phase === 'done' && (
        <div style={{ display: 'flex', gap: 8 }}>
          <Icon name="check-circle" size={20} color={theme.colors.ok} />
          <Message>{t('deviceMaintenance.firmware.rebootHint')}</Message>
        </div>
      )}
      {phase === 'error' && (
        <div style={{ display: 'flex', gap: 8 }}>
          <Icon name="alert-triangle" size={20} color={theme.colors.err} />
          <Message>{t('deviceMaintenance.firmware.errorMsg')}</Message>
        </div>
      )}
      {phase === 'uploading' && (
        <div style={{ height: 8, borderRadius: 4, background: theme.colors.surfaceAlt, overflow: 'hidden' }}>
          <div data-testid="fw-bar" style={{ width: `${pct}%`, height: '100%', borderRadius: 4, background: theme.accent }} />
        </div>
      )}
      {!ended && phase !== 'uploading' && <IndeterminateBar visible />}
      {ended && <Button label={t('deviceMaintenance.firmware.close')} onPress={close} />}
    </Sheet>
  );
}
