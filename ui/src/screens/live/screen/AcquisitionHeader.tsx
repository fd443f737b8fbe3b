import { useTranslation } from 'react-i18next';
import { Icon } from '@/components';
import { CYCLE_DURATION, formatTime } from '@/lib/flux';
import { canControlSensors, useStore, type SensorModeName, type StoreState } from '@/lib/store';
import { useTheme, withAlpha, type Theme } from '@/theme';
import { useElapsedSeconds } from '../useElapsedSeconds';
import { usePendingTransitionRules } from './pendingTransition';

export interface AcquisitionHeaderProps {
  onStop: () => unknown;
  onStart: () => unknown;
  onSave: () => unknown;
  onFullscreen?: () => void;
}

/** Inside an acquisition cycle: neither controllable nor unknown. */
export function isBusyMode(mode: SensorModeName): boolean {
  return !canControlSensors(mode) && mode !== 'unknown';
}

function pillColor(theme: Theme, mode: SensorModeName): string {
  if (mode === 'acquiring') return theme.colors.ok;
  if (mode === 'liveData') return theme.colors.info;
  if (isBusyMode(mode)) return theme.colors.warn;
  return theme.colors.textFaint;
}

const hasSamples = (s: StoreState) => Object.values(s.acquisitionSeries).some((series) => series.length > 0);

function ControlButton({ label, color, disabled, onPress }: { label: string; color: string; disabled: boolean; onPress: () => unknown }) {
  const shown = disabled ? withAlpha(color, '70') : color;
  return (
    <button
      type="button"
      disabled={disabled}
      onClick={() => void onPress()}
      style={{
        padding: '7px 14px',
        borderRadius: 8,
        border: `1px solid ${shown}`,
        background: shown,
        color: '#fff',
        fontSize: 13,
        fontWeight: 600,
        cursor: disabled ? 'default' : 'pointer',
      }}
    >
      {label}
    </button>
  );
}

/** The sensor mode, the elapsed time and the Start, Stop and Save controls of the Live screen. */
export function AcquisitionHeader({ onStop, onStart, onSave, onFullscreen }: AcquisitionHeaderProps) {
  const { t } = useTranslation();
  const theme = useTheme();
  usePendingTransitionRules();
  const mode = useStore((s) => s.sensorMode);
  const pending = useStore((s) => s.acquisitionPendingTransition);
  const connected = useStore((s) => s.instrument !== null);
  const fixed = useStore((s) => s.instrument?.operatingMode === 1);
  const cycleDurationSec = useStore((s) => s.cycleDurationSec);
  const startMonoMs = useStore((s) => s.acquisitionStartMonoMs);
  const saved = useStore((s) => s.acquisitionSaved);
  const anySamples = useStore(hasSamples);

  const busy = isBusyMode(mode);
  const elapsed = useElapsedSeconds(busy, startMonoMs);
  const color = pillColor(theme, mode);
  const showStop = pending === 'stopping' || (pending === null && mode === 'acquiring');
  const showStart = pending === 'starting' || (pending === null && canControlSensors(mode));
  const locked = pending !== null;
  const canSave = !busy && anySamples && !saved;

  return (
    <div style={{ display: 'flex', alignItems: 'center', gap: 10, flexWrap: 'wrap' }}>
      <span
        data-testid="mode-pill"
        style={{
          display: 'inline-flex',
          alignItems: 'center',
          gap: 6,
          padding: '4px 10px',
          borderRadius: 999,
          background: withAlpha(color, '22'),
          color,
          fontSize: 12,
          fontWeight: 700,
        }}
      >
        <span style={{ width: 8, height: 8, borderRadius: 4, background: color }} />
        {t(`device.sensorMode.${mode}`)}
      </span>
      {busy ? (
        <span data-testid="elapsed" style={{ fontFamily: theme.typography.mono, fontSize: 14, color: theme.colors.text }}>
          {formatTime(elapsed)}
          {fixed ? ` / ${formatTime(cycleDurationSec ?? CYCLE_DURATION)}` : ''}
        </span>
      ) : null}
      <span style={{ flex: 1 }} />
      {onFullscreen ? (
        <button
          type="button"
          aria-label="fullscreen"
          onClick={onFullscreen}
          style={{ background: 'transparent', border: 'none', padding: 6, cursor: 'pointer', color: theme.colors.textMuted }}
        >
          <Icon name="maximize" size={16} />
        </button>
      ) : null}
      {connected && !fixed && showStop ? (
        <ControlButton label={t('live.stop')} color={theme.colors.err} disabled={locked} onPress={onStop} />
      ) : null}
      {connected && !fixed && showStart ? (
        <ControlButton label={t('live.start')} color={theme.colors.ok} disabled={locked} onPress={onStart} />
      ) : null}
      {fixed ? (
        <span style={{ display: 'inline-flex', alignItems: 'center', gap: 6, fontSize: 13, color: theme.colors.textMuted }}>
          <Icon name="eye" size={14} />
          {t('live.monitorOnly')}
        </span>
      ) : (
        <ControlButton label={t('live.save')} color={theme.accent} disabled={!canSave} onPress={onSave} />
      )}
    </div>
  );
}
