// Who the instrument is and how it is linked, with the ways to its configuration and maintenance.
import { useTranslation } from 'react-i18next';
import { useNavigate } from 'react-router';
import { Button, Card, DeviceIcon, Icon } from '@/components';
import { disconnectBleDevice } from '@/lib/instrument/ble';
import { disconnectNetworkDevice } from '@/lib/instrument/network';
import type { InstrumentInfo } from '@/lib/store';
import { useTheme } from '@/theme';
import { uptimeText } from './uptime';

export function HeroCard({ instrument }: { instrument: InstrumentInfo }) {
  const { t } = useTranslation();
  const theme = useTheme();
  const navigate = useNavigate();
  const modeText = t(instrument.operatingMode === 1 ? 'device.operatingMode.fixed' : 'device.operatingMode.portable');
  const link = [instrument.rssi ? `${instrument.rssi} dBm` : '', modeText].filter(Boolean).join(' · ');
  const place = [instrument.samplingPoint, uptimeText(instrument.uptime ?? 0)].filter(Boolean).join(' · ');
  const line = { display: 'flex', alignItems: 'center', gap: 6, fontSize: 13, color: theme.colors.textMuted } as const;

  const disconnect = () =>
    instrument.connection === 'wifi' ? disconnectNetworkDevice() : disconnectBleDevice(instrument.address);

  return (
    <Card>
      <div style={{ display: 'flex', gap: 14, alignItems: 'center' }}>
        <div style={{ position: 'relative' }}>
          <DeviceIcon size={48} />
          <span
            style={{ position: 'absolute', right: 0, bottom: 0, width: 10, height: 10, borderRadius: 5, background: theme.colors.ok }}
          />
        </div>
        <div style={{ display: 'flex', flexDirection: 'column', gap: 4, minWidth: 0 }}>
          <h2 data-testid="device-name" style={{ margin: 0, fontSize: 18, fontWeight: 700, color: theme.colors.text }}>
            {instrument.name}
          </h2>
          <div data-testid="device-kind" style={{ fontSize: 13, color: theme.colors.textMuted }}>
            {[t('topbar.deviceType'), modeText, instrument.fwVersion].join(' · ')}
          </div>
          <div data-testid="device-link" style={line}>
            <Icon name={instrument.connection === 'wifi' ? 'wifi' : 'bluetooth'} size={13} color={theme.colors.textMuted} />
            {link}
          </div>
          {place && (
            <div data-testid="device-place" style={line}>
              <Icon name="map-pin" size={13} color={theme.colors.textMuted} />
              {place}
            </div>
          )}
        </div>
      </div>
      <div style={{ display: 'flex', gap: 8, flexWrap: 'wrap' }}>
        {instrument.model !== 'Cuvelo' && (
          <Button label={t('device.actions.configure')} icon="settings" variant="tinted" size="sm" onPress={() => navigate('/device-config')} />
        )}
        <Button label={t('device.actions.maintenance')} icon="tool" variant="tinted" size="sm" onPress={() => navigate('/device-maintenance')} />
        <Button
          label={t('device.actions.disconnect')}
          icon="power"
          variant="destructive"
          size="sm"
          onPress={() => disconnect().catch((e: unknown) => console.warn('[device] disconnect failed:', e))}
        />
      </div>
    </Card>
  );
}
