import { useMemo } from 'react';
import { fluxDisplayUnit, fluxUnitLabel, formatTime, sensorColor } from '@/lib/flux';
import { useSettingsStore } from '@/lib/settings';
import { canControlSensors, useStore } from '@/lib/store';
import { useTheme } from '@/theme';
import { formatFixed, formatFlux, formatReading, MISSING, r2Color, TREND_GLYPH } from '../charts/tableFormat';
import { buildLiveRows, type LiveRow } from './liveRows';
import { useElapsedSeconds } from './useElapsedSeconds';

/** Every stream with its current reading; reads the store directly and redraws on every change. */
export function LiveTable() {
  const theme = useTheme();
  const sensors = useStore((s) => s.sensors);
  const series = useStore((s) => s.acquisitionSeries);
  const chamberHc = useStore((s) => s.chamberHc);
  const sensorMode = useStore((s) => s.sensorMode);
  const startMonoMs = useStore((s) => s.acquisitionStartMonoMs);
  const fluxUnit = useSettingsStore((s) => s.fluxUnit);

  const rows = useMemo(() => buildLiveRows(sensors, series, chamberHc, fluxUnit), [sensors, series, chamberHc, fluxUnit]);
  const inCycle = !canControlSensors(sensorMode) && sensorMode !== 'unknown';
  const elapsed = useElapsedSeconds(inCycle, startMonoMs);
  const active = rows.filter((r) => !r.dimmed).length;
  const c = theme.colors;

  return (
    <div data-testid="live-table" style={{ display: 'flex', flexDirection: 'column', fontSize: 13, color: c.text }}>
      <div style={{ display: 'flex', justifyContent: 'space-between', padding: '6px 8px', color: c.textFaint, fontSize: 10, fontWeight: 700, letterSpacing: 0.6 }}>
        <span>STREAM</span>
        <span>READING</span>
      </div>
      {rows.map((r) => (
        <LiveTableRow key={r.sensor.id} row={r} fluxUnit={fluxUnit} />
      ))}
      <div style={{ display: 'flex', alignItems: 'center', gap: 6, padding: '8px', color: c.textMuted, fontSize: 11, borderTop: `1px solid ${c.border}` }}>
        <span style={{ width: 6, height: 6, borderRadius: 3, background: inCycle ? c.ok : c.textFaint }} />
        <span>{inCycle ? '1 Hz live' : 'paused'}</span>
        <span>
          {rows.length} {rows.length === 1 ? 'stream' : 'streams'}
        </span>
        <span>· {active} active</span>
        <span style={{ marginLeft: 'auto', fontFamily: theme.typography.mono }}>t = {formatTime(elapsed)}</span>
      </div>
    </div>
  );
}

function LiveTableRow({ row, fluxUnit }: { row: LiveRow; fluxUnit: string }) {
  const theme = useTheme();
  const c = theme.colors;
  const { sensor, dimmed, decimals } = row;
  const color = dimmed ? c.textFaint : sensorColor(sensor.id, theme.accent);
  const displayUnit = fluxDisplayUnit(sensor.id, fluxUnit);
  const mono = { fontFamily: theme.typography.mono };
  return (
    <div
      data-row={sensor.id}
      style={{ display: 'flex', alignItems: 'stretch', gap: 8, padding: '6px 8px', borderTop: `1px solid ${c.border}`, opacity: dimmed ? 0.55 : 1 }}
    >
      <span style={{ width: 3, borderRadius: 2, background: color }} />
      <div style={{ flex: 1, minWidth: 0 }}>
        <div style={{ display: 'flex', alignItems: 'center', gap: 6 }}>
          <span style={{ width: 8, height: 8, borderRadius: 4, background: color }} />
          <span style={{ fontWeight: 600 }}>{sensor.name}</span>
          {row.err ? <span style={{ color: c.err, fontSize: 10, fontWeight: 700 }}>ERROR</span> : null}
          {row.off ? <span style={{ color: c.textFaint, fontSize: 10, fontWeight: 700 }}>OFF</span> : null}
        </div>
        <div style={{ color: c.textMuted, fontSize: 11 }}>{sensor.desc}</div>
        {row.err ? <div style={{ fontStyle: 'italic', color: c.err, fontSize: 11 }}>No signal from sensor</div> : null}
        {row.off ? <div style={{ fontStyle: 'italic', color: c.textFaint, fontSize: 11 }}>Sensor disabled</div> : null}
      </div>
      <div style={{ display: 'flex', flexDirection: 'column', alignItems: 'flex-end', gap: 2 }}>
        <div style={{ display: 'flex', alignItems: 'baseline', gap: 4 }}>
          {!dimmed && row.trend ? (
            <span data-trend={row.trend} style={{ color: row.trend === 'up' ? c.ok : c.warn, fontSize: 11 }}>
              {TREND_GLYPH[row.trend]}
            </span>
          ) : null}
          <span data-value="" style={{ ...mono, fontSize: 20 }}>
            {dimmed ? MISSING : formatReading(row.current, decimals)}
          </span>
          <span style={{ ...mono, fontSize: 11, color: c.textMuted }}>{sensor.unit}</span>
        </div>
        {!dimmed && row.stats ? (
          row.isFlux ? (
            <>
              {row.flux !== null ? (
                <div data-flux="" style={{ ...mono, fontSize: 11 }}>
                  FLUX {formatFlux(row.flux, displayUnit)} {fluxUnitLabel(displayUnit)}
                </div>
              ) : null}
              <div style={{ ...mono, fontSize: 11, color: c.textMuted }}>
                slope {formatFixed(row.slope, 4)}{' '}
                <span data-r2="" style={{ color: r2Color(row.r2, c) }}>
                  R² {formatFixed(row.r2, 3)}
                </span>
              </div>
            </>
          ) : sensor.kind === 'rec' ? (
            <div data-stats="" style={{ ...mono, fontSize: 11, color: c.textMuted }}>
              min {formatReading(row.stats.min, decimals)} max {formatReading(row.stats.max, decimals)} {'\u03C3'}{' '}
              {formatReading(row.stats.stdDev, decimals)}
            </div>
          ) : (
            <div data-stats="" style={{ ...mono, fontSize: 11, color: c.textMuted }}>
              mean {formatReading(row.stats.mean, decimals)}
            </div>
          )
        ) : null}
      </div>
    </div>
  );
}
