// The fixed mode's cycle: its state, the next start, and a start of the next cycle now.
import { useState } from 'react';
import { useTranslation } from 'react-i18next';
import { useNavigate } from 'react-router';
import { Button, Card } from '@/components';
import { startAcquisition } from '@/lib/instrument/acquisition';
import { useStore } from '@/lib/store';
import { NextCycleCountdown } from '@/screens/live/screen';
import { useTheme } from '@/theme';
import { CardHeader, isRunningMode, ModePill } from './modeStyle';

export function CycleCard() {
  const { t } = useTranslation();
  const theme = useTheme();
  const navigate = useNavigate();
  const mode = useStore((s) => s.sensorMode);
  const next = useStore((s) => s.cycleNextTime);
  const [busy, setBusy] = useState(false);
  const running = isRunningMode(mode);
  const dot = mode === 'acquiring' ? theme.colors.ok : running ? theme.colors.warn : theme.colors.textFaint;

  const startNow = async () => {
    if (busy || running) return;
    setBusy(true);
    try {
      if (await startAcquisition()) void navigate('/live');
    } catch (e) {
      console.warn('[device] cycle start failed:', e);
    } finally {
      setBusy(false);
    }
  };

  const note = running ? t('device.cycle.running') : next == null ? t('device.cycle.autonomous') : null;
  return (
    <Card>
      <CardHeader title={t('device.cycle.title')} right={<ModePill mode={mode} color={dot} />} />
      {note && <div style={{ fontSize: 13, color: theme.colors.textMuted }}>{note}</div>}
      <NextCycleCountdown variant="box" />
      {running ? (
        <Button
          label={t('device.cycle.viewLive')}
          icon="arrow-right"
          style={{ background: theme.colors.ok, borderColor: theme.colors.ok }}
          onPress={() => navigate('/live')}
        />
      ) : (
        <Button label={t('device.cycle.startNow')} icon="play" busy={busy} onPress={startNow} />
      )}
    </Card>
  );
}
