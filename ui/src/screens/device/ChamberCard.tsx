// The accumulation chamber: scan, connect, its three readings, disconnect.
import { useState } from 'react';
import { useTranslation } from 'react-i18next';
import { Button, Card, Icon, IndeterminateBar } from '@/components';
import {
  CHAMBER_DISCONNECTED_WHILE_CONNECTING,
  connectChamber,
  disconnectChamber,
  scanForChambers,
  stopChamberScan,
} from '@/lib/instrument/chamber';
import { useStore } from '@/lib/store';
import { chamberOperation, whenIdle } from '@/lib/store/deviceOperation';
import { useTheme } from '@/theme';
import { CardHeader } from './modeStyle';

const CHAMBER_STREAMS = ['53b0', '53b1', '53b2'];

const report = (what: string) => (e: unknown) => console.warn(`[device] chamber ${what} failed:`, e);

/** A connection the operator ended with Disconnect did not fail: it is not reported. */
const reportConnection = (e: unknown) => {
  if (e instanceof Error && e.message === CHAMBER_DISCONNECTED_WHILE_CONNECTING) return;
  report('connection')(e);
};

export function ChamberCard() {
  const { t } = useTranslation();
  const theme = useTheme();
  const chamber = useStore((s) => s.peripherals.find((p) => p.kind === 'chamber'));
  const scanning = useStore((s) => s.chamberScanning);
  const connecting = useStore((s) => s.chamberConnecting);
  const results = useStore((s) => s.chamberScanResults);
  const sensors = useStore((s) => s.sensors);
  const connected = Boolean(chamber?.connected);
  const [expanded, setExpanded] = useState(!connected);
  // The link marks itself connecting before its first wait: a second press before the rows redraw disabled
  // starts no second connection, whose start would end the first one's.
  const connect = whenIdle(chamberOperation, (r: { id: string; name: string; rssi: number | null }) => {
    connectChamber(r.id, r.name, r.rssi).catch(reportConnection);
  });

  const subtitle = connected
    ? `${t('device.chamber.connected')} · ${chamber?.name ?? ''}`
    : connecting
      ? t('device.chamber.connecting')
      : t('device.chamber.subtitle');
  const subtitleColor = connected ? theme.colors.ok : connecting ? theme.accent : undefined;

  return (
    <Card style={{ borderLeft: connected ? `3px solid ${theme.colors.ok}` : undefined }}>
      <CardHeader
        icon="cpu"
        title={t('device.chamber.title')}
        subtitle={subtitle}
        subtitleColor={subtitleColor}
        expanded={expanded}
        onToggle={() => setExpanded((e) => !e)}
      />
      <IndeterminateBar visible={scanning || connecting} />
      {expanded && connected && (
        <>
          <div style={{ display: 'flex', gap: 8 }}>
            {CHAMBER_STREAMS.map((id) => sensors.find((s) => s.id === id))
              .filter((s) => s !== undefined)
              .map((s) => (
                <div key={s.id} data-testid={`chamber-${s.id}`} style={{ flex: 1, textAlign: 'center' }}>
                  <div style={{ fontSize: 16, fontWeight: 700, color: theme.colors.text }}>
                    {s.value == null ? '—' : s.value.toFixed(2)}
                  </div>
                  <div style={{ fontSize: 11, color: theme.colors.textMuted }}>{s.unit}</div>
                </div>
              ))}
          </div>
          <Button
            label={t('device.chamber.disconnect')}
            variant="destructive"
            onPress={() => chamber?.id && disconnectChamber(chamber.id).catch(report('disconnect'))}
          />
        </>
      )}
      {expanded && !connected && (
        <>
          {!scanning && !connecting && results.length === 0 && (
            <div style={{ fontSize: 13, color: theme.colors.textMuted }}>{t('device.chamber.description')}</div>
          )}
          {results.map((r) => (
            <button
              key={r.id}
              type="button"
              disabled={connecting}
              onClick={() => connect(r)}
              style={{
                display: 'flex',
                alignItems: 'center',
                gap: 8,
                padding: '8px 10px',
                border: `1px solid ${theme.colors.border}`,
                borderRadius: 8,
                background: 'transparent',
                color: theme.colors.text,
                cursor: connecting ? 'default' : 'pointer',
              }}
            >
              <Icon name="bluetooth" size={14} color={theme.accent} />
              <span style={{ flex: 1, textAlign: 'left' }}>{r.name}</span>
              <span style={{ fontSize: 12, color: theme.colors.textMuted }}>{`${r.rssi} dBm`}</span>
            </button>
          ))}
          {!connecting &&
            (scanning ? (
              <Button label={t('device.chamber.stop')} variant="ghost" onPress={() => stopChamberScan().catch(report('scan stop'))} />
            ) : (
              <Button label={t('device.chamber.scan')} variant="tinted" icon="search" onPress={() => scanForChambers().catch(report('scan'))} />
            ))}
        </>
      )}
    </Card>
  );
}
