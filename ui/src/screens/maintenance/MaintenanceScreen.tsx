// The instrument's maintenance in tabs: chamber, system commands, firmware, the Cuvelo's calibration and the
// advanced commands behind the maintenance password.
import { useEffect, useRef, useState } from 'react';
import { useTranslation } from 'react-i18next';
import { useNavigate } from 'react-router';
import { Card, IndeterminateBar } from '@/components';
import { cuveloFwUpdateSupported } from '@/lib/gates/firmware';
import { chamberControlsAvailable, refreshDetectedVexels, type DetectedVexel } from '@/lib/instrument/boards';
import { useStore } from '@/lib/store';
import { useGoBack } from '@/shell';
import { useTheme } from '@/theme';
import { SubScreenHeader, TabList, type TabEntry } from '../device/TabList';
import { succeeded } from './commands';
import { FirmwareProgressDialog } from './FirmwareProgressDialog';
import { FirmwareTab } from './FirmwareTab';
import { SensorScanModal } from './SensorScanModal';
import { AdvancedTab, CalibrationTab, ChamberTab, SystemTab, type TabProps } from './tabs';

type TabKey = 'calibration' | 'chamber' | 'system' | 'firmware' | 'advanced';
const TAB_ICONS: Record<TabKey, string> = {
  calibration: 'sliders',
  chamber: 'minimize-2',
  system: 'hard-drive',
  firmware: 'download-cloud',
  advanced: 'shield',
};

export function MaintenanceScreen() {
  const { t } = useTranslation();
  const theme = useTheme();
  const navigate = useNavigate();
  const goBack = useGoBack('/device');
  const instrument = useStore((s) => s.instrument);
  const detected = useStore((s) => s.detectedVexels as DetectedVexel[] | null);
  const detecting = useStore((s) => s.vexelDetecting);
  const [selected, setSelected] = useState<TabKey>('chamber');
  const [running, setRunning] = useState(false);
  const runningRef = useRef(false);
  // A firmware update ends with the instrument restarting: its dialog holds the screen while the instrument
  // reconnects, so the operator reads the outcome when it is back instead of losing it with the link.
  const holdForUpdate = useStore((s) => s.fwUpdate.phase !== 'idle' && s.reconnect.instrument !== null);

  useEffect(() => {
    if (!instrument && !holdForUpdate) void navigate('/', { replace: true });
  }, [instrument, holdForUpdate, navigate]);

  const tarn = instrument?.model === 'TARN';
  useEffect(() => {
    if (tarn && detected === null && !detecting) void refreshDetectedVexels().catch(() => undefined);
  }, [tarn, detected, detecting]);

  if (!instrument) return holdForUpdate ? <FirmwareProgressDialog /> : null;
  const cuvelo = instrument.model === 'Cuvelo';
  const present: Record<TabKey, boolean> = {
    calibration: cuvelo,
    chamber: !cuvelo && chamberControlsAvailable(instrument.model, instrument.fwVersion, detected),
    system: !cuvelo,
    firmware: tarn || (cuvelo && cuveloFwUpdateSupported(instrument.fwVersion)),
    advanced: !cuvelo,
  };
  const tabs: TabEntry<TabKey>[] = (Object.keys(TAB_ICONS) as TabKey[])
    .filter((k) => present[k])
    .map((key) => ({ key, label: t(`deviceMaintenance.tabs.${key}`), icon: TAB_ICONS[key] }));
  const tab = present[selected] ? selected : tabs[0]!.key;

  const run: TabProps['run'] = async (op) => {
    if (runningRef.current) return;
    runningRef.current = true;
    setRunning(true);
    let ok = false;
    try {
      ok = succeeded(await op.run(), op.ignoreAnswer);
    } catch {
      ok = false;
    } finally {
      runningRef.current = false;
      setRunning(false);
    }
    useStore.getState().showSnackbar(t(ok ? 'deviceMaintenance.success' : 'deviceMaintenance.error'), ok ? 'ok' : 'err');
  };

  const props: TabProps = { instrument, running, run };
  return (
    <div style={{ display: 'flex', flexDirection: 'column', height: '100%', background: theme.colors.bg }}>
      <SubScreenHeader title={t('deviceMaintenance.title')} onBack={goBack} />
      <IndeterminateBar visible={running} />
      <div style={{ flex: 1, overflowY: 'auto', display: 'flex', flexDirection: 'column', gap: 12, padding: 12 }}>
        <TabList tabs={tabs} selected={tab} onSelect={setSelected} />
        <Card>
          <div style={{ fontSize: 15, fontWeight: 700, color: theme.colors.text }}>{t(`deviceMaintenance.tabs.${tab}`)}</div>
          {tab === 'calibration' && <CalibrationTab {...props} />}
          {tab === 'chamber' && <ChamberTab {...props} />}
          {tab === 'system' && <SystemTab {...props} />}
          {tab === 'firmware' && <FirmwareTab instrument={instrument} />}
          {tab === 'advanced' && <AdvancedTab {...props} />}
        </Card>
      </div>
      <FirmwareProgressDialog />
      <SensorScanModal />
    </div>
  );
}
