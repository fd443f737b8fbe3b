// The instrument's sensors: their live values, their states and the sensor power switch.
import { useState } from 'react';
import { useTranslation } from 'react-i18next';
import { Button, Card } from '@/components';
import { canUseSensorMonitor, toggleSensorMonitor } from '@/lib/instrument/sensorMonitor';
import { canControlSensors, useStore, type Sensor, type SensorModeName } from '@/lib/store';
import { breakpoints, useBreakpoint, useTheme, type Theme } from '@/theme';
import { CardHeader, modeColor, ModePill } from './modeStyle';

function cellColor(theme: Theme, sensor: Sensor, mode: SensorModeName): string {
  if (sensor.status === 'err') return theme.colors.err;
  if (sensor.status === 'off') return theme.colors.textFaint;
  return modeColor(theme, mode);
}

/** "{n} ready", then the errors and the sensors off when there are any. */
export function statusLine(sensors: readonly Sensor[], words: { ready: string; err: string; off: string }): string {
  const count = (status: string) => sensors.filter((s) => s.status === status).length;
  const parts = [`${count('ok')} ${words.ready}`];
  if (count('err') > 0) parts.push(`${count('err')} ${words.err}`);
  if (count('off') > 0) parts.push(`${count('off')} ${words.off}`);
  return parts.join(' · ');
}

export function SensorsCard({ sensors }: { sensors: Sensor[] }) {
  const { t } = useTranslation();
  const theme = useTheme();
  const instrument = useStore((s) => s.instrument);
  const mode = useStore((s) => s.sensorMode);
  const wide = breakpoints[useBreakpoint()] >= breakpoints.md;
  const [shown, setShown] = useState(true);
  const [switching, setSwitching] = useState(false);

  const power = async () => {
    setSwitching(true);
    try {
      await toggleSensorMonitor();
    } catch (e) {
      console.warn('[device] sensor power switch failed:', e);
    } finally {
      setSwitching(false);
    }
  };
  const live = mode === 'liveData';
  const powerButton =
    canControlSensors(mode) && canUseSensorMonitor(instrument) ? (
      <Button
        size="sm"
        label={t(live ? 'device.powerOff' : 'device.powerOn')}
        icon={live ? 'zap-off' : 'zap'}
        disabled={switching}
        style={live ? { background: theme.colors.warn, borderColor: theme.colors.warn } : undefined}
        onPress={power}
      />
    ) : null;

  return (
    <Card>
      <CardHeader
        title={t('device.sensors')}
        expanded={shown}
        onToggle={() => setShown((v) => !v)}
        right={
          <>
            <ModePill mode={mode} color={modeColor(theme, mode)} />
            {powerButton}
          </>
        }
      />
      <div data-testid="sensor-status" style={{ fontSize: 12, color: theme.colors.textMuted }}>
        {statusLine(sensors, { ready: t('device.statusReady'), err: t('device.statusErr'), off: t('device.statusOff') })}
      </div>
      {mode === 'paused' && <div style={{ fontSize: 13, color: theme.colors.textMuted }}>{t('device.sensorsDesc')}</div>}
      {shown && (
        <div style={{ display: 'flex', flexWrap: 'wrap' }}>
          {sensors.map((s) => {
            const color = cellColor(theme, s, mode);
            const badge =
              s.status === 'err'
                ? t('device.sensorStatus.err')
                : s.status === 'off'
                  ? t('device.sensorStatus.off')
                  : mode !== 'acquiring'
                    ? t(`device.sensorMode.${mode}`)
                    : null;
            return (
              <div key={s.id} data-testid={`sensor-${s.id}`} style={{ width: wide ? '25%' : '50%', boxSizing: 'border-box', padding: 4 }}>
                <div style={{ borderLeft: `3px solid ${color}`, padding: '6px 8px', background: theme.colors.surfaceAlt, borderRadius: 6 }}>
                  <div style={{ display: 'flex', alignItems: 'center', gap: 6 }}>
                    <span style={{ width: 6, height: 6, borderRadius: 3, background: color }} />
                    <span style={{ flex: 1, fontSize: 12, whiteSpace: 'nowrap', overflow: 'hidden', textOverflow: 'ellipsis', color: theme.colors.text }}>
                      {s.name}
                    </span>
                    {badge && <span style={{ fontSize: 10, color: theme.colors.textMuted }}>{badge}</span>}
                  </div>
                  <div style={{ fontSize: 16, fontWeight: 700, color: theme.colors.text }}>
                    {s.value == null ? '—' : s.value.toFixed(2)} <span style={{ fontSize: 11, color: theme.colors.textMuted }}>{s.unit}</span>
                  </div>
                  {s.desc && (
                    <div style={{ fontSize: 11, color: theme.colors.textFaint, whiteSpace: 'nowrap', overflow: 'hidden', textOverflow: 'ellipsis' }}>
                      {s.desc}
                    </div>
                  )}
                </div>
              </div>
            );
          })}
        </div>
      )}
    </Card>
  );
}
