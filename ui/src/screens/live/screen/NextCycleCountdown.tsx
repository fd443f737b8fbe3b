import { useEffect, useState } from 'react';
import { useTranslation } from 'react-i18next';
import { formatTime } from '@/lib/flux';
import { useStore } from '@/lib/store';
import { useTheme } from '@/theme';

const nowSec = () => Math.floor(Date.now() / 1000);

/** The next cycle of an instrument in fixed mode and the time left until it; nothing without a next cycle. */
export function NextCycleCountdown({ variant = 'box' }: { variant?: 'box' | 'inline' }) {
  const { t, i18n } = useTranslation();
  const theme = useTheme();
  const next = useStore((s) => s.cycleNextTime);
  const [now, setNow] = useState(nowSec);

  useEffect(() => {
    if (next == null) return;
    setNow(nowSec());
    const timer = setInterval(() => setNow(nowSec()), 1000);
    return () => clearInterval(timer);
  }, [next]);

  if (next == null) return null;
  const time = formatTime(Math.max(0, next - now));

  if (variant === 'inline') {
    return (
      <div data-testid="next-cycle" style={{ fontSize: 13, color: theme.colors.textMuted, fontFamily: theme.typography.mono }}>
        {t('device.cycle.nextInTime', { time })}
      </div>
    );
  }
  const when = new Date(next * 1000).toLocaleString(i18n.language, {
    day: '2-digit',
    month: '2-digit',
    year: 'numeric',
    hour: '2-digit',
    minute: '2-digit',
  });
  return (
    <div
      data-testid="next-cycle"
      style={{
        display: 'flex',
        flexDirection: 'column',
        gap: 4,
        padding: 12,
        background: theme.colors.surfaceAlt,
        borderRadius: theme.borderRadius.md,
      }}
    >
      <span style={{ fontSize: 11, fontWeight: 700, textTransform: 'uppercase', color: theme.colors.textMuted }}>
        {t('device.cycle.nextCycle')}
      </span>
      <span style={{ fontFamily: theme.typography.mono, fontSize: 18, color: theme.colors.text }}>{when}</span>
      <span style={{ fontSize: 12, color: theme.colors.textMuted }}>{t('device.cycle.inTime', { time })}</span>
    </div>
  );
}
