import { useState } from 'react';
import { useTranslation } from 'react-i18next';
import { Button, Card, CoachmarkTarget, IndeterminateBar } from '@/components';
import { useStore } from '@/lib/store';
import { SCAN_DURATION_MS } from '@/lib/store/connectionSlice';
import { useTheme } from '@/theme';
import { connectBleEntry } from './connectActions';
import { DeviceRow, EmptyState } from './DeviceRow';
import { startScanLogged, stopScanLogged } from './scanActions';
import type { ScanRun } from './useScanRun';

/** The model named under every instrument found over Bluetooth LE. */
export const BLE_ROW_MODEL = 'Corvane TARN';

const PROGRESS_KEYFRAMES = '@keyframes sluice-scan-progress { from { width: 0%; } to { width: 100%; } }';

/**
 * A 2-pixel bar filling linearly over one scan's duration, drawn anew (from 0) for each run. Drawn again
 * mid-scan (back from the network tab), it resumes where the scan is.
 */
function ScanProgress({ scan }: { scan: ScanRun }) {
  const theme = useTheme();
  // Fixed when the bar is drawn: a later change of the delay would shift the running animation.
  const [elapsed] = useState(() => Math.min(SCAN_DURATION_MS, Math.max(0, performance.now() - scan.startedAt)));
  return (
    <div data-testid="scan-progress" style={{ height: 2, width: '100%', background: theme.colors.border, overflow: 'hidden' }}>
      <style href="sluice-scan-progress" precedence="default">
        {PROGRESS_KEYFRAMES}
      </style>
      <div
        data-run={scan.run}
        style={{
          height: '100%',
          width: 0,
          background: theme.accent,
          animation: `sluice-scan-progress ${SCAN_DURATION_MS}ms linear -${elapsed}ms forwards`,
        }}
      />
    </div>
  );
}

/** `scan` is the current scan as `useScanRun` gives it. */
export function BleCard({ scan }: { scan: ScanRun }) {
  const { t } = useTranslation();
  const theme = useTheme();
  const bleAvailable = useStore((s) => s.bleAvailable);
  const scanning = useStore((s) => s.scanning);
  const connecting = useStore((s) => s.connecting);
  const devices = useStore((s) => s.bleDevices);
  const errorTexts = { failed: t('connect.error'), chamber: t('connect.chamberNotInstrument') };

  return (
    <CoachmarkTarget id="connect.discovery">
      <Card>
        <div style={{ display: 'flex', alignItems: 'center', justifyContent: 'space-between', gap: 8 }}>
          <span style={{ fontSize: 15, fontWeight: 700 }}>{t('connect.ble.title')}</span>
          {bleAvailable ? (
            scanning ? (
              <Button
                label={t('connect.ble.stop')}
                icon="x"
                variant="ghost"
                size="sm"
                disabled={connecting}
                onPress={stopScanLogged}
                style={{ opacity: connecting ? 0.45 : 1 }}
              />
            ) : (
              <Button
                label={t('connect.ble.scan')}
                size="sm"
                disabled={connecting}
                onPress={startScanLogged}
                style={{ opacity: connecting ? 0.45 : 1 }}
              />
            )
          ) : null}
        </div>
        <IndeterminateBar visible={connecting} />
        {scanning ? (
          <>
            <span style={{ fontSize: 12, color: theme.colors.textMuted }}>{t('connect.ble.scanningHint')}</span>
            <ScanProgress key={scan.run} scan={scan} />
          </>
        ) : null}
        {bleAvailable ? (
          devices.length > 0 ? (
            <div>
              {devices.map((d) => (
                <DeviceRow
                  key={d.id}
                  icon="bluetooth"
                  name={d.name}
                  subtitle={d.rssi == null ? BLE_ROW_MODEL : `${BLE_ROW_MODEL} · ${d.rssi} dBm`}
                  disabled={connecting}
                  onPress={() => connectBleEntry(d, errorTexts)}
                />
              ))}
            </div>
          ) : scanning ? null : (
            <EmptyState icon="bluetooth" title={t('connect.ble.empty')} hint={t('connect.ble.emptyHint')} />
          )
        ) : (
          <EmptyState icon="bluetooth" title={t('connect.ble.unavailable')} hint={t('connect.ble.unavailableHint')} />
        )}
      </Card>
    </CoachmarkTarget>
  );
}
