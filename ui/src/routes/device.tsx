// Until the full Device screen lands: the connected instrument's name and the way into an acquisition.
import { useTranslation } from 'react-i18next';
import { useNavigate } from 'react-router';
import { Button, ScreenLayout } from '@/components';
import { guardUnsavedThenStart, startAcquisition } from '@/lib/instrument/acquisition';
import { useStore } from '@/lib/store';
import { useTheme } from '@/theme';

export default function DeviceScreen() {
  const { t } = useTranslation();
  const theme = useTheme();
  const navigate = useNavigate();
  const instrument = useStore((s) => s.instrument);
  const setPending = useStore((s) => s.setAcquisitionPendingTransition);

  const start = async () => {
    navigate('/live');
    setPending('starting');
    const started = await startAcquisition().catch(() => false);
    if (!started) setPending(null);
  };
  return (
    <ScreenLayout>
      <h2 style={{ margin: 0, fontSize: 20, fontWeight: 700, color: theme.colors.text }}>
        {instrument?.name ?? t('nav.device')}
      </h2>
      <Button
        label={t('device.acquisition.start')}
        onPress={() => guardUnsavedThenStart(start)}
        disabled={!instrument}
      />
      <Button label={t('device.acquisition.goToLive')} variant="ghost" onPress={() => navigate('/live')} />
    </ScreenLayout>
  );
}
