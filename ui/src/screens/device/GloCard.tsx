// The GLO receiver's card, over the GLO service when there is one.
import { useEffect, useState } from 'react';
import { useTranslation } from 'react-i18next';
import { Button, Card, IndeterminateBar } from '@/components';
import { useStore, type GloDevice } from '@/lib/store';
import { gloOperation, whenIdle } from '@/lib/store/deviceOperation';
import { useTheme } from '@/theme';
import { CardHeader } from './modeStyle';
import type { GloService } from './services';

const report = (what: string) => (e: unknown) => console.warn(`[device] GLO ${what} failed:`, e);

export function GloCard({ glo }: { glo: GloService }) {
  const { t } = useTranslation();
  const theme = useTheme();
  const connected = useStore((s) => s.gloConnected);
  const connecting = useStore((s) => s.gloConnecting);
  const scanning = useStore((s) => s.gloScanning);
  const devices = useStore((s) => s.gloDevices);
  const saved = useStore((s) => s.gloSavedDevice);
  const fix = useStore((s) => s.gloLastFix);
  const [expanded, setExpanded] = useState(true);

  useEffect(() => {
    glo.loadSavedGlo().catch(report('saved-device read'));
  }, [glo]);

  // A press while an operation on the receiver runs does nothing (a double click on a row connects once); the
  // service holds the operation from its very start, before the card redraws with its buttons disabled.
  const connect = whenIdle(gloOperation, async (device: GloDevice) => {
    const ok = await glo.connectGlo(device).catch(() => false);
    if (!ok) useStore.getState().showSnackbar(t('device.glo.connectFailed'), 'err');
  });
  const forget = whenIdle(gloOperation, async () => {
    if ((await glo.forgetGlo()) !== false) useStore.getState().showSnackbar(t('device.glo.forgotten'), 'info');
  });
  const disconnect = whenIdle(gloOperation, () => glo.disconnectGlo().catch(report('disconnect')));
  const muted = { fontSize: 13, color: theme.colors.textMuted } as const;
  const cell = (label: string, value: string) => (
    <div style={{ flex: 1, textAlign: 'center' }}>
      <div style={{ fontSize: 15, fontWeight: 700, color: theme.colors.text }}>{value}</div>
      <div style={{ fontSize: 11, color: theme.colors.textMuted }}>{label}</div>
    </div>
  );

  return (
    <Card style={{ borderLeft: connected ? `3px solid ${theme.colors.ok}` : undefined }}>
      <CardHeader
        icon="radio"
        title={t('device.glo.title')}
        subtitle={connected ? t('device.glo.connected') : t('device.glo.subtitle')}
        subtitleColor={connected ? theme.colors.ok : undefined}
        expanded={expanded}
        onToggle={() => setExpanded((e) => !e)}
      />
      <IndeterminateBar visible={connecting || scanning} />
      {expanded && connected && (
        <>
          {fix ? (
            <div style={{ display: 'flex', gap: 8 }}>
              {cell(t('device.glo.lat'), fix.lat.toFixed(6))}
              {cell(t('device.glo.lon'), fix.lon.toFixed(6))}
              {cell(t('device.glo.alt'), fix.alt == null ? '—' : fix.alt.toFixed(0))}
            </div>
          ) : (
            <div style={muted}>{t('device.glo.waitingFix')}</div>
          )}
          <Button label={t('device.glo.disconnect')} variant="destructive" onPress={disconnect} />
        </>
      )}
      {expanded && !connected && (
        <>
          <div style={muted}>{t('device.glo.description')}</div>
          {saved ? (
            <Card>
              <div style={{ fontWeight: 600, color: theme.colors.text }}>{saved.name}</div>
              <div style={muted}>{saved.mac}</div>
              <div style={{ display: 'flex', gap: 8 }}>
                <Button label={t('device.glo.connect')} flex={1} disabled={connecting} onPress={() => connect(saved)} />
                <Button label={t('device.glo.forget')} variant="ghost" flex={1} disabled={connecting} onPress={forget} />
              </div>
            </Card>
          ) : (
            <>
              <div style={muted}>{t('device.glo.pairHint')}</div>
              {devices.map((d) => (
                <button
                  key={d.mac}
                  type="button"
                  disabled={connecting}
                  onClick={() => void connect(d)}
                  data-testid="glo-device-row"
                  style={{
                    display: 'flex',
                    gap: 8,
                    alignItems: 'center',
                    padding: '8px 10px',
                    border: `1px solid ${theme.colors.border}`,
                    borderRadius: 8,
                    background: 'transparent',
                    color: theme.colors.text,
                  }}
                >
                  <span style={{ flex: 1, textAlign: 'left' }}>
                    {d.name} <span style={muted}>{d.mac}</span>
                  </span>
                  <span style={muted}>{d.bonded ? t('device.glo.paired') : t('device.glo.pair')}</span>
                </button>
              ))}
              {scanning && devices.length === 0 && <div style={muted}>{t('device.glo.scanning')}</div>}
              {!scanning && devices.length === 0 && <div style={muted}>{t('device.glo.noDevices')}</div>}
              {scanning ? (
                <Button label={t('device.glo.stopScan')} variant="ghost" onPress={() => glo.stopGloDiscovery().catch(report('discovery stop'))} />
              ) : (
                <Button
                  label={t('device.glo.findDevices')}
                  variant="tinted"
                  disabled={connecting}
                  onPress={() => glo.startGloDiscovery().catch(report('discovery'))}
                />
              )}
            </>
          )}
        </>
      )}
    </Card>
  );
}
