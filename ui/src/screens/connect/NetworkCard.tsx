import { useTranslation } from 'react-i18next';
import { Button, Card, CoachmarkTarget, SectionHeader, TextField } from '@/components';
import { useStore } from '@/lib/store';
import { useTheme } from '@/theme';
import { connectNetworkHost } from './connectActions';
import { DeviceRow, EmptyState } from './DeviceRow';

export function NetworkCard() {
  const { t } = useTranslation();
  const theme = useTheme();
  const host = useStore((s) => s.host);
  const setHost = useStore((s) => s.setHost);
  const connecting = useStore((s) => s.connecting);
  const devices = useStore((s) => s.mdnsDevices);
  const errorText = t('connect.error');

  return (
    <CoachmarkTarget id="connect.discovery">
      <Card>
        <div style={{ display: 'flex', flexDirection: 'column', gap: 2 }}>
          <span style={{ fontSize: 15, fontWeight: 700 }}>{t('connect.network.directTitle')}</span>
          <span style={{ fontSize: 12, color: theme.colors.textMuted }}>{t('connect.network.directSubtitle')}</span>
        </div>
        <TextField
          label={t('connect.network.hostLabel')}
          value={host}
          onChange={setHost}
          placeholder={t('connect.network.hostPlaceholder')}
          autoCapitalize="none"
          keyboardType="url"
          onClear={() => setHost('')}
        />
        <Button
          label={connecting ? t('connect.network.connecting') : t('connect.network.connect')}
          icon="wifi"
          busy={connecting}
          disabled={host.trim() === ''}
          onPress={() => connectNetworkHost(host, errorText)}
        />
        <SectionHeader label={t('connect.network.mdnsTitle')} />
        {devices.length > 0 ? (
          <div>
            {devices.map((d) => (
              <DeviceRow
                key={d.id}
                icon="wifi"
                name={d.name}
                subtitle={d.typeName ? `${d.typeName} · ${d.address}` : d.address}
                disabled={connecting}
                onPress={() => connectNetworkHost(d.address, errorText)}
              />
            ))}
          </div>
        ) : (
          <EmptyState title={t('connect.network.mdnsEmpty')} />
        )}
      </Card>
    </CoachmarkTarget>
  );
}
