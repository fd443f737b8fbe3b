import { useTranslation } from 'react-i18next';
import { Button } from '@/components';
import { Spinner } from '@/components/Spinner';
import { useStore, type ReconnectTarget } from '@/lib/store';
import { useTheme } from '@/theme';
import { giveUpChamber, giveUpInstrument } from './giveUp';
import { Modal } from './modal';
import { useShellServices } from './services';

const MESSAGE_KEY: Record<ReconnectTarget, string> = {
  instrument: 'reconnect.instrumentMsg',
  chamber: 'reconnect.chamberMsg',
};

/** Shown while a lost link is being re-established; the back or escape request does not close it. */
export function ReconnectOverlay() {
  const theme = useTheme();
  const { t } = useTranslation();
  const reconnect = useStore((s) => s.reconnect);
  const services = useShellServices();

  const rows = (['instrument', 'chamber'] as const).flatMap((target) => {
    const name = reconnect[target];
    return name ? [{ target, name }] : [];
  });
  if (rows.length === 0) return null;

  return (
    <Modal layer="reconnect" backdrop="rgba(0, 0, 0, 0.667)" title={t('reconnect.title')} testId="reconnect-overlay">
      {rows.map(({ target, name }) => (
        <div key={target} data-target={target} style={{ display: 'flex', alignItems: 'center', gap: 12 }}>
          <Spinner size={18} color={theme.accent} />
          <div style={{ flex: 1, minWidth: 0 }}>
            <div style={{ fontSize: 14, fontWeight: 600, whiteSpace: 'nowrap', overflow: 'hidden', textOverflow: 'ellipsis' }}>{name}</div>
            <div style={{ fontSize: 12, color: theme.colors.textMuted }}>{t(MESSAGE_KEY[target])}</div>
          </div>
          <Button
            label={t('reconnect.cancel')}
            variant="destructive"
            size="sm"
            onPress={() => (target === 'instrument' ? giveUpInstrument(services) : giveUpChamber())}
          />
        </div>
      ))}
    </Modal>
  );
}
