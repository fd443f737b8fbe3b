// The "External GPS tracker" card: a track from a file or from a Garmin handheld, applied to the saved
// acquisitions by their times.
import { useEffect, useRef, useState } from 'react';
import { useTranslation } from 'react-i18next';
import { Button, Card, Icon, IndeterminateBar } from '@/components';
import { isNativeDownloadAvailable } from '@/lib/etrex/native';
import { reconcileAcquisitionsWithTrack } from '@/lib/db';
import {
  downloadEtrexLatestTrack,
  forgetEtrex,
  loadSavedEtrex,
  reconnectSavedEtrex,
  runEtrexDiagnostic,
  scanForEtrex,
  stopEtrexScan,
} from '@/lib/etrex/service';
import { useStore, type ScanResult } from '@/lib/store';
import { etrexOperation, whenIdle } from '@/lib/store/deviceOperation';
import { correlateFix, pickAndParseTrack } from '@/lib/track';
import { useTheme } from '@/theme';
import { placeScanRows, type PlacedRow } from './scanRows';

const localDateTime = (ms: number | null) => (ms === null ? '—' : new Date(ms).toLocaleString());

export function GpsCard() {
  const { t } = useTranslation();
  const theme = useTheme();
  const info = useStore((s) => s.gpsTrackInfo);
  const busy = useStore((s) => s.gpsBusy);
  const scanning = useStore((s) => s.gpsScanning);
  const connecting = useStore((s) => s.gpsConnecting);
  const results = useStore((s) => s.gpsScanResults);
  const saved = useStore((s) => s.gpsSavedDevice);
  const [expanded, setExpanded] = useState(true);
  const [picked, setPicked] = useState<ScanResult | null>(null);
  const listed = useRef<PlacedRow[]>([]);
  const snack = (message: string, kind: 'ok' | 'err' | 'info') => useStore.getState().showSnackbar(message, kind);
  const setBusy = (v: boolean) => useStore.getState().setGpsBusy(v);
  const loaded = Boolean(info && info.points > 0);

  useEffect(() => {
    void loadSavedEtrex();
  }, []);

  const importTrack = async () => {
    setBusy(true);
    try {
      const picked = await pickAndParseTrack();
      if (picked.ok) {
        useStore.getState().setGpsTrack(picked.points);
        snack(t('device.gps.imported', { count: picked.points.length }), 'ok');
      } else if (picked.reason === 'empty') snack(t('device.gps.importEmpty'), 'info');
      else if (picked.reason === 'unsupported') snack(t('device.gps.importUnsupported'), 'info');
    } catch {
      snack(t('device.gps.importFailed'), 'err');
    } finally {
      setBusy(false);
    }
  };

  const applyTrack = async () => {
    const track = useStore.getState().gpsTrack;
    if (!track) return;
    setBusy(true);
    try {
      const { matched, skipped } = await reconcileAcquisitionsWithTrack(track, undefined, undefined, correlateFix);
      snack(t('device.gps.reconcileResult', { matched, skipped }), matched > 0 ? 'ok' : 'info');
    } catch {
      snack(t('device.gps.reconcileFailed'), 'err');
    } finally {
      setBusy(false);
    }
  };

  // A press while a handheld operation runs does nothing: the service holds the operation from its very start
  // (before it stops a running scan), so a second press before the card redraws starts no second session.
  const reconnect = whenIdle(etrexOperation, async () => {
    setPicked(saved);
    await reconnectSavedEtrex();
  });

  const download = whenIdle(etrexOperation, async () => {
    const handheld = picked ?? saved;
    if (!handheld) return;
    const track = await downloadEtrexLatestTrack(handheld, !picked && handheld === saved);
    if (track && track.length > 0) snack(t('device.gps.downloadOk', { count: track.length }), 'ok');
    else snack(t('device.gps.downloadFailed'), 'err');
  });

  const forget = whenIdle(etrexOperation, async () => {
    setPicked(null);
    if (await forgetEtrex()) snack(t('device.gps.forgotten'), 'info');
  });

  const pick = whenIdle(etrexOperation, async (handheld: ScanResult) => {
    setPicked(handheld);
    await runEtrexDiagnostic({ id: handheld.id, name: handheld.name, rssi: handheld.rssi });
  });

  // Rows stay where they were first listed, so the one pressed is the one the operator aimed at.
  listed.current = placeScanRows(listed.current, results);
  const byId = new Map(results.map((r) => [r.id, r]));
  const rows = listed.current.map((row) => byId.get(row.id)!);
  const muted = { fontSize: 12, color: theme.colors.textMuted } as const;

  return (
    <Card style={{ borderLeft: `3px solid ${loaded ? theme.colors.ok : theme.colors.border}`, padding: 0, overflow: 'hidden', flexShrink: 0 }}>
      <button
        type="button"
        onClick={() => setExpanded((v) => !v)}
        aria-expanded={expanded}
        style={{ all: 'unset', cursor: 'pointer', display: 'flex', gap: 10, alignItems: 'center', padding: 12, width: '100%', boxSizing: 'border-box' }}
      >
        <Icon name="navigation" size={18} />
        <div style={{ display: 'flex', flexDirection: 'column', gap: 2 }}>
          <span style={{ fontWeight: 700 }}>{t('device.gps.title')}</span>
          <span style={{ ...muted, color: loaded ? theme.colors.ok : theme.colors.textMuted }}>
            {loaded ? t('device.gps.trackLoaded', { count: info!.points }) : t('device.gps.subtitle')}
          </span>
        </div>
      </button>
      <IndeterminateBar visible={busy || connecting || scanning} />
      {expanded && (
        <div style={{ display: 'flex', flexDirection: 'column', gap: 10, padding: 12 }}>
          {loaded ? (
            <>
              <div style={muted}>
                {localDateTime(info!.startMs)} → {localDateTime(info!.endMs)}
              </div>
              <div style={{ display: 'flex', gap: 8, flexWrap: 'wrap' }}>
                <Button label={t('device.gps.reconcile')} onPress={applyTrack} disabled={busy} />
                <Button label={t('device.gps.clear')} variant="destructive" onPress={() => useStore.getState().clearGpsTrack()} disabled={busy} />
              </div>
            </>
          ) : (
            <>
              <div style={muted}>{t('device.gps.description')}</div>
              <Button label={t('device.gps.importTrack')} onPress={importTrack} disabled={busy} />
            </>
          )}
          {isNativeDownloadAvailable() && (
            <>
              <div style={{ ...muted, fontWeight: 700, textTransform: 'uppercase', marginTop: 6 }}>{t('device.gps.bleTitle')}</div>
              <div style={muted}>{t('device.gps.pairHint')}</div>
              {saved && (
                <div style={{ display: 'flex', flexDirection: 'column', gap: 8, padding: 10, borderRadius: 8, background: theme.colors.surfaceAlt }}>
                  <div style={{ display: 'flex', gap: 8, alignItems: 'center' }}>
                    <Icon name="map-pin" size={16} />
                    <span style={{ fontWeight: 600 }}>{saved.name}</span>
                    <span style={muted}>{saved.id}</span>
                  </div>
                  <div style={{ display: 'flex', gap: 8, flexWrap: 'wrap' }}>
                    <Button label={t('device.gps.reconnect')} size="sm" variant="tinted" onPress={reconnect} disabled={connecting} />
                    <Button label={t('device.gps.downloadLatest')} size="sm" onPress={download} disabled={connecting} />
                    <Button label={t('device.gps.forget')} size="sm" variant="destructive" onPress={forget} disabled={connecting} />
                  </div>
                </div>
              )}
              {rows.map((r) => (
                <button
                  key={r.id}
                  type="button"
                  disabled={connecting}
                  onClick={() => void pick(r)}
                  data-testid="gps-scan-row"
                  style={{ all: 'unset', cursor: connecting ? 'default' : 'pointer', display: 'flex', gap: 8, alignItems: 'center', padding: '8px 4px', opacity: connecting ? 0.5 : 1 }}
                >
                  <Icon name="bluetooth" size={16} />
                  <span style={{ fontWeight: 600 }}>{r.name}</span>
                  <span style={muted}>{r.id}</span>
                  <span style={{ ...muted, marginLeft: 'auto' }}>{r.rssi ?? 0} dBm</span>
                </button>
              ))}
              {scanning && results.length === 0 && <div style={muted}>{t('device.gps.scanning')}</div>}
              {!connecting &&
                (scanning ? (
                  <Button label={t('device.gps.stopScan')} variant="ghost" onPress={stopEtrexScan} />
                ) : (
                  <Button label={t(saved ? 'device.gps.connectOther' : 'device.gps.bleConnect')} variant="tinted" onPress={scanForEtrex} />
                ))}
            </>
          )}
        </div>
      )}
    </Card>
  );
}
