// The start screen with no instrument connected: find one over Bluetooth LE or the network and connect it.
// The lists, the tab, the host text and the busy flags live in the store; once connected, the root layout's
// route guard moves on to the Device screen.
import { useEffect } from 'react';
import { useTranslation } from 'react-i18next';
import { Card, CoachmarkTarget, DeviceIcon, ScreenLayout, SegmentedControl } from '@/components';
import { startMdnsScan, stopMdnsScan } from '@/lib/mdns';
import { useStore } from '@/lib/store';
import { NextPointBanner } from '@/screens/campaign';
import { useTheme } from '@/theme';
import { BleCard } from './BleCard';
import { NetworkCard } from './NetworkCard';
import { RecentCard } from './RecentCard';
import { stopScanLogged } from './scanActions';
import { useScanRun } from './useScanRun';

type Tab = 'ble' | 'network';

function Hero() {
  const { t } = useTranslation();
  const theme = useTheme();
  return (
    <CoachmarkTarget id="connect.hero">
      <Card style={{ alignItems: 'center', textAlign: 'center' }}>
        <DeviceIcon size={56} />
        <h2 style={{ margin: 0, fontSize: 18, fontWeight: 700 }}>{t('connect.heroTitle')}</h2>
        <p style={{ margin: 0, fontSize: 13, lineHeight: '19px', color: theme.colors.textMuted }}>{t('connect.helpText')}</p>
      </Card>
    </CoachmarkTarget>
  );
}

/** Instruments are browsed by mDNS only while the network tab is shown. */
function useMdnsWhileNetworkTab(tab: Tab) {
  useEffect(() => {
    if (tab !== 'network') return;
    void startMdnsScan();
    return () => void stopMdnsScan();
  }, [tab]);
}

export function ConnectScreen() {
  const { t } = useTranslation();
  const tab = useStore((s) => s.tab);
  const setTab = useStore((s) => s.setTab);
  const scanning = useStore((s) => s.scanning);
  // Followed by the screen, not the Bluetooth card: the bar resumes where the scan is after the network tab.
  const scan = useScanRun(scanning);

  useEffect(() => {
    const s = useStore.getState();
    if (!s.bleAvailable && s.tab === 'ble') s.setTab('network');
  }, []);
  // Leaving the screen ends its scan: no other screen shows it or offers its Stop.
  useEffect(() => stopScanLogged, []);
  useMdnsWhileNetworkTab(tab);

  return (
    <ScreenLayout>
      <Hero />
      <NextPointBanner />
      <CoachmarkTarget id="connect.tabs">
        <SegmentedControl<Tab>
          segments={[
            { value: 'ble', label: t('connect.tabs.ble'), icon: 'bluetooth' },
            { value: 'network', label: t('connect.tabs.network'), icon: 'wifi' },
          ]}
          value={tab}
          onChange={setTab}
        />
      </CoachmarkTarget>
      {tab === 'ble' ? <BleCard scan={scan} /> : <NetworkCard />}
      <RecentCard />
    </ScreenLayout>
  );
}
