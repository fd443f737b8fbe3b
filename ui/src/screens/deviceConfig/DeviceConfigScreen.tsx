// The instrument's stored configuration as a form in tabs, saved with "Save & restart".
import { useEffect, useRef, useState } from 'react';
import { useTranslation } from 'react-i18next';
import { Button, Card, Icon, IndeterminateBar } from '@/components';
import { UNKNOWN_VERSION } from '@/lib/gates/firmware';
import type { InstrumentConfig } from '@/lib/instrument/configTypes';
import { useStore } from '@/lib/store';
import { useGoBack } from '@/shell';
import { Modal } from '@/shell/modal';
import { useTheme } from '@/theme';
import { SubScreenHeader, TabList, type TabEntry } from '../device/TabList';
import { CalcTab, ModeTab, NetworkTab, PasswordTab, SensorsTab, TimingTab, type TabProps } from './ConfigTabs';
import { configCapabilities } from '@/lib/instrument/configGates';
import { configFromForm, formFromConfig, passwordsMismatch, type ConfigForm } from './form';
import { readConfig, writeConfig } from './loadConfig';

type TabKey = 'mode' | 'timing' | 'calc' | 'network' | 'sensors' | 'password';

const TAB_ICONS: Record<TabKey, string> = {
  mode: 'settings',
  timing: 'clock',
  calc: 'trending-up',
  network: 'wifi',
  sensors: 'cpu',
  password: 'lock',
};

const TAB_BODY: Record<TabKey, (p: TabProps) => React.ReactNode> = {
  mode: ModeTab,
  timing: TimingTab,
  calc: CalcTab,
  network: NetworkTab,
  sensors: SensorsTab,
  password: PasswordTab,
};

export function DeviceConfigScreen() {
  const { t } = useTranslation();
  const theme = useTheme();
  const goBack = useGoBack('/device');
  const instrument = useStore((s) => s.instrument);
  const [tab, setTab] = useState<TabKey>('mode');
  const [form, setForm] = useState<ConfigForm | null>(null);
  const [read, setRead] = useState<InstrumentConfig | null>(null);
  const [loading, setLoading] = useState(true);
  const [saving, setSaving] = useState(false);
  const [loadFailed, setLoadFailed] = useState(false);
  const [mismatchAlert, setMismatchAlert] = useState(false);
  // One reading per opening: a second mount of the same screen (React's development double mount) takes the
  // first one's answer instead of asking again, which would take over the first request's waiter.
  const reading = useRef<Promise<InstrumentConfig | null> | null>(null);
  const savingRef = useRef(false);

  useEffect(() => {
    if (!instrument) goBack();
  }, [instrument, goBack]);

  useEffect(() => {
    const current = useStore.getState().instrument;
    if (!current) return;
    let live = true;
    reading.current ??= readConfig(current).catch(() => null);
    void reading.current.then((config) => {
      if (!live) return;
      if (config) {
        setForm(formFromConfig(config));
        setRead(config);
        setLoadFailed(false);
      } else {
        setLoadFailed(true);
      }
      setLoading(false);
    });
    return () => {
      live = false;
    };
  }, []);

  const fixed = form?.mode === 1;
  useEffect(() => {
    if (!fixed && tab === 'calc') setTab('mode');
  }, [fixed, tab]);

  if (!instrument) return null;
  const caps = configCapabilities(instrument.fwVersion || UNKNOWN_VERSION, instrument.connection);
  const tabs: TabEntry<TabKey>[] = (['mode', 'timing', 'calc', 'network', 'sensors', 'password'] as const)
    .filter((k) => (k !== 'calc' || fixed) && (k !== 'password' || caps.password !== 'absent'))
    .map((key) => ({ key, label: t(`deviceConfig.tabs.${key}`), icon: TAB_ICONS[key] }));
  const set = (patch: Partial<ConfigForm>) => setForm((f) => (f ? { ...f, ...patch } : f));

  const save = async () => {
    if (!form || !read || savingRef.current) return;
    if (passwordsMismatch(form)) {
      setMismatchAlert(true);
      return;
    }
    savingRef.current = true;
    setSaving(true);
    try {
      const ok = await writeConfig(instrument, configFromForm(form, instrument.fwVersion || UNKNOWN_VERSION), read);
      if (ok) {
        useStore.getState().showSnackbar(t('deviceConfig.saved'), 'ok');
        goBack();
      } else {
        useStore.getState().showSnackbar(t('deviceConfig.saveError'), 'err');
      }
    } catch (e) {
      // The commit itself failed: nothing to tell beyond the busy state ending.
      console.warn('[device-config] the commit failed:', e);
    } finally {
      savingRef.current = false;
      setSaving(false);
    }
  };

  const Body = TAB_BODY[tab];
  return (
    <div style={{ display: 'flex', flexDirection: 'column', height: '100%', background: theme.colors.bg }}>
      <SubScreenHeader title={t('deviceConfig.title')} onBack={goBack} />
      <IndeterminateBar visible={loading || saving} />
      {loading ? (
        <div style={{ margin: 'auto', color: theme.colors.textMuted }}>{t('deviceConfig.loading')}</div>
      ) : loadFailed || !form ? (
        <div style={{ margin: 'auto', display: 'flex', gap: 8, alignItems: 'center', color: theme.colors.err }}>
          <Icon name="alert-triangle" size={18} color={theme.colors.err} />
          {t('deviceConfig.loadError')}
        </div>
      ) : (
        <>
          <div style={{ flex: 1, overflowY: 'auto', display: 'flex', flexDirection: 'column', gap: 12, padding: 12 }}>
            <TabList tabs={tabs} selected={tab} onSelect={setTab} />
            <Card>
              <div style={{ fontSize: 15, fontWeight: 700, color: theme.colors.text }}>{t(`deviceConfig.tabs.${tab}`)}</div>
              <Body form={form} set={set} caps={caps} />
            </Card>
          </div>
          <div style={{ display: 'flex', gap: 8, padding: 12, borderTop: `1px solid ${theme.colors.border}` }}>
            <Button label={t('deviceConfig.cancel')} variant="ghost" flex={1} disabled={saving} onPress={goBack} />
            <Button label={t('deviceConfig.save')} flex={1} busy={saving} onPress={save} />
          </div>
        </>
      )}
      {mismatchAlert && (
        <Modal layer="screenDialog" backdrop="rgba(0, 0, 0, 0.55)" title={t('deviceConfig.saveError')} testId="mismatch-alert">
          <p style={{ margin: 0, fontSize: 14, textAlign: 'center', color: theme.colors.textMuted }}>{t('deviceConfig.password.mismatch')}</p>
          <Button label={t('deviceMaintenance.firmware.close')} onPress={() => setMismatchAlert(false)} />
        </Modal>
      )}
    </div>
  );
}
