import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { act, cleanup, render, screen, within } from '@testing-library/react';
import '@/i18n';
import { useSettingsStore } from '@/lib/settings';
import { useStore } from '@/lib/store';
import { formatReading, sortByClass, trendOf, valueDecimals } from '@/screens/charts';
import { buildLiveRows, ChartCard, LiveTable, liveWarnings } from '@/screens/live';
import { sensor } from '../support/sensor';

beforeEach(() => {
  localStorage.clear();
  useStore.setState(useStore.getInitialState(), true);
  useSettingsStore.setState(useSettingsStore.getInitialState(), true);
});
afterEach(cleanup);

describe('reading decimals', () => {
  it.each([
    [412.345, 'ppm', '412.3'],
    [3.14159, 'ppm', '3.142'],
    [12.5, 'ppm', '12.50'],
    [-4.5, '°C', '-4.500'],
    [56.78, 'ppb', '56.8'],
    [100, 'hPa', '100.0'],
    [null, 'ppm', '—'],
  ])('%s %s shows as %s', (v, unit, text) => {
    expect(formatReading(v, valueDecimals(unit, v))).toBe(text);
  });

  it('shows the statistics of a row in its decimals, 1 decimal from 100 up', () => {
    // A row reading 9.5 has 3 decimals; its maximum of 120 still shows 1.
    const d = valueDecimals('ppm', 9.5);
    expect([formatReading(0.25, d), formatReading(120, d)]).toEqual(['0.250', '120.0']);
  });
});

describe('trend', () => {
  it.each([
    [0.5, 0.0004, null],
    [0.5, 0.001, 'up'],
    [0.5, -0.001, 'down'],
    [1000, 0.4, null],
    [1000, 0.6, 'up'],
    [1000, -0.6, 'down'],
    [0.5, null, null],
  ])('current %s, change %s: %s', (current, change, trend) => {
    expect(trendOf(current, change)).toBe(trend);
  });
});

describe('rows', () => {
  it('orders gases, other flux streams, rec, the rest, stable within a class', () => {
    const list = [
      sensor('53b1', { kind: 'rec' }),
      sensor('53a8', { kind: 'sng' }),
      sensor('53f1', { kind: 'flux' }),
      sensor('53af'),
      sensor('53b0', { kind: 'rec' }),
      sensor('53aa'),
    ];
    expect(sortByClass(list).map((s) => s.id)).toEqual(['53af', '53aa', '53f1', '53b1', '53b0', '53a8']);
  });

  it('computes reading, change, statistics and flux over the whole series, without hidden streams', () => {
    const sensors = [sensor('53aa'), sensor('53b1', { kind: 'rec', unit: '°C', value: 20 }), sensor('53a4', { hidden: true })];
    const series = {
      '53aa': [0, 1, 2, 3].map((t) => ({ t, v: 400 + t })),
      '53b1': [
        { t: 0, v: 19 },
        { t: 1, v: 21 },
      ],
    };
    const rows = buildLiveRows(sensors, series, 0.068421, 'mol/m²/d');
    expect(rows.map((r) => r.sensor.id)).toEqual(['53aa', '53b1']);
    const [gas, temp] = rows;
    expect(gas).toMatchObject({ current: 403, change: 1, slope: 1, r2: 1, trend: 'up' });
    // 1 ppm/s in 0.068421 m at 101325 Pa and 20 °C (the temperature stream's current value).
    expect(gas.flux).toBeCloseTo(0.2458, 4);
    expect(temp.stats).toEqual({ min: 19, max: 21, mean: 20, stdDev: 1 });
    expect(temp.flux).toBeNull();
  });

  it('gives a stream off or in error no values', () => {
    const rows = buildLiveRows([sensor('53aa', { status: 'err' }), sensor('53ae', { status: 'off' })], { '53aa': [{ t: 0, v: 1 }], '53ae': [{ t: 0, v: 2 }] }, 0.07, 'mol/m²/d');
    expect(rows.map((r) => [r.dimmed, r.current, r.stats])).toEqual([
      [true, null, null],
      [true, null, null],
    ]);
  });
});

describe('warnings', () => {
  it('shows low flow from the fifth consecutive raise of the bad-flow counter on', () => {
    const s = useStore.getState();
    s.setSensors([sensor('53a1', { kind: 'rec' })]);
    const lowFlow = () => liveWarnings(useStore.getState().sensors, useStore.getState().mfcBadFlow).lowFlow;
    for (let i = 1; i <= 4; i++) {
      s.appendSensorPoints({ '53a1': 1100 }, i);
      expect(lowFlow()).toBe(false);
    }
    s.appendSensorPoints({ '53a1': 1100 }, 5);
    expect(lowFlow()).toBe(true);
    // 25 % off lowers the counter again.
    s.appendSensorPoints({ '53a1': 1000 }, 6);
    expect(lowFlow()).toBe(false);
  });

  it('needs the flow stream for low flow and the cell temperature for the LI-COR warm-up', () => {
    expect(liveWarnings([sensor('53aa')], 5)).toEqual({ lowFlow: false, licorCold: false });
    expect(liveWarnings([sensor('53aa'), sensor('53ac', { kind: 'rec', value: 42 })], 0).licorCold).toBe(true);
    expect(liveWarnings([sensor('53aa'), sensor('53ac', { kind: 'rec', value: 51 })], 0).licorCold).toBe(false);
  });
});

describe('LiveTable', () => {
  it('shows an errored stream as ERROR with no value and does not count it as active', () => {
    useStore.getState().setSensors([sensor('53aa', { status: 'err' }), sensor('53b1', { kind: 'rec', unit: '°C' })]);
    useStore.getState().appendSensorPoints({ '53aa': 400, '53b1': 21.5 }, 0);
    render(<LiveTable />);
    const row = within(screen.getByTestId('live-table').querySelector('[data-row="53aa"]') as HTMLElement);
    expect(row.getByText('ERROR')).toBeTruthy();
    expect(row.getByText('—')).toBeTruthy();
    expect(row.getByText('No signal from sensor')).toBeTruthy();
    expect(screen.getByText('· 1 active')).toBeTruthy();
    expect(screen.getByText('2 streams')).toBeTruthy();
    expect(screen.getByText('paused')).toBeTruthy();
  });

  it('shows the flux line, slope and R² of a gas and redraws on every change', () => {
    useStore.getState().setSensors([sensor('53aa')]);
    for (let t = 0; t < 3; t++) useStore.getState().appendSensorPoints({ '53aa': 400 + t }, t);
    render(<LiveTable />);
    const row = screen.getByTestId('live-table').querySelector('[data-row="53aa"]') as HTMLElement;
    expect(row.querySelector('[data-value]')?.textContent).toBe('402.0');
    expect(row.querySelector('[data-flux]')?.textContent).toMatch(/^FLUX 0\.24\d\d mol·m⁻²·d⁻¹$/);
    expect(row.querySelector('[data-r2]')?.textContent).toBe('R² 1.000');
    act(() => useStore.getState().appendSensorPoints({ '53aa': 410 }, 3));
    expect(row.querySelector('[data-value]')?.textContent).toBe('410.0');
  });
});

describe('ChartCard', () => {
  it('shows the low-flow chip and the live table in table view', () => {
    const s = useStore.getState();
    s.setSensors([sensor('53aa'), sensor('53a1', { kind: 'rec', unit: 'ml/min' })]);
    for (let i = 0; i < 5; i++) s.appendSensorPoints({ '53a1': 1100, '53aa': 400 + i }, i);
    s.setChartTableView(true);
    render(<ChartCard />);
    expect(screen.getByText('Low flow')).toBeTruthy();
    expect(screen.getByTestId('live-table')).toBeTruthy();
    expect(screen.queryByText('LICOR warming up')).toBeNull();
  });
});
