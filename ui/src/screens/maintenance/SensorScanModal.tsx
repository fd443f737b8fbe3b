// The live sensor-scan dialog: the instrument's scan items as they come, closed once the scan is over.
import { useCallback, useEffect, useRef, useState } from 'react';
import { useTranslation } from 'react-i18next';
import { Button, Icon } from '@/components';
import { Spinner } from '@/components/Spinner';
import { closeSensorScanSession } from '@/lib/instrument/sensorScan';
import { useStore } from '@/lib/store';
import { useTheme } from '@/theme';
import { Message, Sheet } from './parts';

const FADE_OPACITIES = [0, 0.15, 0.35, 0.6, 0.85, 1];

export function SensorScanModal() {
  const { t } = useTranslation();
  const theme = useTheme();
  const open = useStore((s) => s.sensorScanOpen);
  const running = useStore((s) => s.sensorScanRunning);
  const items = useStore((s) => s.sensorScanItems);
  const list = useRef<HTMLDivElement | null>(null);
  const [fade, setFade] = useState(false);

  const onScroll = () => {
    const el = list.current;
    if (el) setFade(el.scrollHeight - el.scrollTop - el.clientHeight > 4);
  };
  const onResize = useCallback(() => {
    const el = list.current;
    if (el) setFade(el.scrollHeight > 321);
  }, []);
  useEffect(onResize, [items, onResize]);

  if (!open) return null;
  const close = () => {
    if (!running) closeSensorScanSession();
  };
  return (
    <Sheet title={running ? t('deviceMaintenance.sensorScan.scanning') : t('deviceMaintenance.sensorScan.complete')} onClose={close} testId="sensor-scan">
      {items.length === 0 ? (
        <Message>{t('deviceMaintenance.sensorScan.waiting')}</Message>
      ) : (
        <div style={{ position: 'relative' }}>
          <div ref={list} onScroll={onScroll} style={{ maxHeight: 320, overflowY: 'auto', display: 'flex', flexDirection: 'column', gap: 6 }}>
            {items.map((item, k) => (
              <div key={`${item.name}-${k}`} style={{ display: 'flex', alignItems: 'center', gap: 8, fontSize: 14, color: theme.colors.text }}>
                {item.status === 'scanning' ? (
                  <Spinner size={14} color={theme.accent} />
                ) : item.status === 'found' ? (
                  <Icon name="check" size={14} color={theme.colors.ok} />
                ) : (
                  <Icon name="x" size={14} color={theme.colors.err} />
                )}
                <span data-testid="scan-item">{item.name}</span>
              </div>
            ))}
          </div>
          {fade && (
            <div data-testid="scan-fade" style={{ position: 'absolute', left: 0, right: 0, bottom: 0, height: 36, pointerEvents: 'none' }}>
              {FADE_OPACITIES.map((o) => (
                <div key={o} style={{ height: 6, background: theme.colors.surface, opacity: o }} />
              ))}
            </div>
          )}
        </div>
      )}
      <Button label={t('deviceMaintenance.sensorScan.close')} disabled={running} onPress={close} />
    </Sheet>
  );
}
