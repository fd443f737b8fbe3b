import { useTranslation } from 'react-i18next';
import { Card } from '@/components';
import { useStore } from '@/lib/store';
import { recentAgeText } from './ageText';
import { connectNetworkHost } from './connectActions';
import { DeviceRow, EmptyState } from './DeviceRow';

/** The recently used network instruments; Bluetooth ones stay in the list but are not offered here. */
export function RecentCard() {
  const { t } = useTranslation();
  const recent = useStore((s) => s.recentDevices);
  const connecting = useStore((s) => s.connecting);
  const network = recent.filter((d) => d.kind !== 'ble');
  const errorText = t('connect.error');
  const now = Date.now();

  return (
    <Card>
      <span style={{ fontSize: 15, fontWeight: 700 }}>{t('connect.recent.title')}</span>
      {network.length > 0 ? (
        <div>
          {network.map((d) => (
            <DeviceRow
              key={d.id}
              icon="wifi"
              name={d.name}
              subtitle={d.samplingPoint ? `${d.address} · ${d.samplingPoint}` : d.address}
              trailing={d.connectedAt !== undefined ? recentAgeText(d.connectedAt, now) : undefined}
              disabled={connecting}
              onPress={() => connectNetworkHost(d.address, errorText)}
            />
          ))}
        </div>
      ) : (
        <EmptyState title={t('connect.recent.empty')} hint={t('connect.recent.emptyHint')} />
      )}
    </Card>
  );
}
