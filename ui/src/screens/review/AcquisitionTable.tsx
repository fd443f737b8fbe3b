import { useMemo } from 'react';
import { fluxDisplayUnit, fluxUnitLabel, sensorColor } from '@/lib/flux';
import { useSettingsStore } from '@/lib/settings';
import { useTheme } from '@/theme';
import { formatFixed, formatFlux, formatReading, MISSING, r2Color } from '../charts/tableFormat';
import { buildReviewRows, type ReviewTableInput } from './tableRows';

/** The review's table view: each stream's last value and its statistics or saved regression with the flux. */
export function AcquisitionTable(props: ReviewTableInput) {
  const theme = useTheme();
  const c = theme.colors;
  const fluxUnit = useSettingsStore((s) => s.fluxUnit);
  const rows = useMemo(() => buildReviewRows(props, fluxUnit), [props, fluxUnit]);
  const longest = Math.max(0, ...props.sensors.map((s) => props.series[s.id]?.length ?? 0));
  const mono = { fontFamily: theme.typography.mono };

  return (
    <div data-testid="acquisition-table" style={{ display: 'flex', flexDirection: 'column', fontSize: 13, color: c.text }}>
      <div style={{ display: 'flex', justifyContent: 'space-between', padding: '6px 8px', color: c.textFaint, fontSize: 10, fontWeight: 700, letterSpacing: 0.6 }}>
        <span>STREAM</span>
        <span>STATS</span>
      </div>
      {rows.map((r) => {
        const unit = fluxDisplayUnit(r.sensor.id, fluxUnit);
        const d = r.decimals;
        return (
          <div key={r.sensor.id} data-row={r.sensor.id} style={{ display: 'flex', gap: 8, padding: '6px 8px', borderTop: `1px solid ${c.border}` }}>
            <span style={{ width: 3, borderRadius: 2, background: sensorColor(r.sensor.id, theme.accent) }} />
            <div style={{ flex: 1, minWidth: 0 }}>
              <div style={{ fontWeight: 600 }}>{r.sensor.name}</div>
              <div style={{ ...mono, fontSize: 18 }}>
                <span data-value="">{formatReading(r.current, d)}</span>{' '}
                <span style={{ fontSize: 11, color: c.textMuted }}>{r.sensor.unit}</span>
              </div>
            </div>
            <div data-stats="" style={{ ...mono, display: 'flex', flexDirection: 'column', alignItems: 'flex-end', fontSize: 11, color: c.textMuted }}>
              {r.current === null ? (
                <span>{MISSING}</span>
              ) : r.isFlux ? (
                <>
                  <span data-flux="" style={{ color: c.text }}>
                    FLUX {formatFlux(r.flux, unit)} {fluxUnitLabel(unit)}
                  </span>
                  <span>
                    slope {formatFixed(r.slope, 4)}{' '}
                    <span data-r2="" style={{ color: r2Color(r.r2, c) }}>
                      R² {formatFixed(r.r2, 3)}
                    </span>
                  </span>
                </>
              ) : r.sensor.kind === 'rec' ? (
                <span>
                  min {formatReading(r.stats?.min, d)} max {formatReading(r.stats?.max, d)} {'\u03C3'} {formatReading(r.stats?.stdDev, d)}
                </span>
              ) : (
                <span>mean {formatReading(r.stats?.mean, d)}</span>
              )}
            </div>
          </div>
        );
      })}
      <div style={{ padding: 8, color: c.textMuted, fontSize: 11, borderTop: `1px solid ${c.border}` }}>
        {longest} pts · {props.sensors.length} streams
      </div>
    </div>
  );
}
