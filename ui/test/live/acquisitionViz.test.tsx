import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import '@/i18n';
import { useStore, type Sensor } from '@/lib/store';
import { defaultSelections, dropdownLabel, toggleMulti } from '@/screens/charts';
import { ChartCard, LIVE_REFRESH_MS } from '@/screens/live';
import { sensor } from '../support/sensor';

beforeEach(() => {
  localStorage.clear();
  useStore.setState(useStore.getInitialState(), true);
});
afterEach(cleanup);

describe('default selections', () => {
  it.each([
    ['the first ordered flux stream and the first two for multi', [sensor('53b1', { kind: 'rec' }), sensor('53a4'), sensor('53aa'), sensor('53af')], null, [], { soloId: '53aa', multiIds: ['53aa', '53a4'] }],
    ['the first stream when none is a flux stream', [sensor('53b1', { kind: 'rec' }), sensor('53b2', { kind: 'rec' })], null, [], { soloId: '53b1' }],
    ['nothing when both are chosen', [sensor('53aa')], '53aa', ['53aa'], {}],
    ['nothing without streams', [], null, [], {}],
  ] as const)('%s', (_name, sensors, solo, multi, expected) => {
    expect(defaultSelections(sensors, solo, multi)).toEqual(expected);
  });
});

describe('stream selector', () => {
  const list = [sensor('53aa'), sensor('53b1', { kind: 'rec' })];
  it.each([
    ['solo', '53aa', [], 'S53aa'],
    ['solo', null, [], '—'],
    ['multi', null, [], 'Clear'],
    ['multi', null, ['53b1'], 'S53b1'],
    ['multi', null, ['53aa', '53b1'], '2 streams'],
  ] as const)('%s with %s / %j reads %s', (mode, solo, multi, text) => {
    expect(dropdownLabel(mode, list, solo, multi, 'Clear')).toBe(text);
  });

  it('toggles a stream, appending a new one at the end', () => {
    expect(toggleMulti(['53aa', '53b1'], '53aa')).toEqual(['53b1']);
    expect(toggleMulti(['53b1'], '53aa')).toEqual(['53b1', '53aa']);
  });
});

describe('chart card', () => {
  function startWith(sensors: Sensor[]) {
    const s = useStore.getState();
    s.setSensors(sensors);
    for (let t = 0; t < 5; t++) s.appendSensorPoints(Object.fromEntries(sensors.map((x) => [x.id, 400 + t])), t);
  }

  it('picks the default streams and switches views through the store', () => {
    startWith([sensor('53b1', { kind: 'rec' }), sensor('53aa'), sensor('53a4')]);
    render(<ChartCard />);
    expect(useStore.getState().chartSoloId).toBe('53aa');
    expect(useStore.getState().chartMultiIds).toEqual(['53aa', '53a4']);

    fireEvent.click(screen.getByRole('tab', { name: 'Table' }));
    expect(useStore.getState().chartTableView).toBe(true);
    fireEvent.click(screen.getByRole('tab', { name: 'Multi' }));
    expect(useStore.getState()).toMatchObject({ chartTableView: false, chartMode: 'multi' });
    fireEvent.click(screen.getByRole('tab', { name: 'Window' }));
    expect(useStore.getState().chartViewMode).toBe('window');
  });

  it('offers Reset only on a flux stream with a window, and Reset clears both bounds', () => {
    startWith([sensor('53aa'), sensor('53b1', { kind: 'rec' })]);
    render(<ChartCard />);
    expect(screen.queryByText('Reset')).toBeNull();
    act(() => useStore.getState().setChartIntegForStream('53aa', 1, null));
    fireEvent.click(screen.getByText('Reset'));
    expect(useStore.getState().chartIntegByStream['53aa']).toEqual({ start: null, end: null });
    act(() => {
      useStore.getState().setChartSoloId('53b1');
      useStore.getState().setChartIntegForStream('53b1', 1, 2);
    });
    expect(screen.queryByText('Reset')).toBeNull();
  });

  it('chooses streams in the selector; the backdrop closes it', () => {
    startWith([sensor('53aa'), sensor('53ae'), sensor('53b1', { kind: 'rec' })]);
    useStore.getState().setChartMode('multi');
    render(<ChartCard />);
    fireEvent.click(screen.getByText('2 streams'));
    expect(useStore.getState().chartDropdownOpen).toBe(true);
    fireEvent.click(screen.getByRole('button', { name: 'All' }));
    expect(useStore.getState().chartMultiIds).toEqual(['53aa', '53ae', '53b1']);
    fireEvent.click(screen.getByRole('option', { name: /S53ae/ }));
    expect(useStore.getState().chartMultiIds).toEqual(['53aa', '53b1']);
    fireEvent.click(screen.getByTestId('dropdown-backdrop'));
    expect(useStore.getState().chartDropdownOpen).toBe(false);
  });

  it('shows "No active sensors" without streams', () => {
    render(<ChartCard />);
    expect(screen.getByText('No active sensors')).toBeTruthy();
  });

  it('keeps one chart through acquisitions that start again with no samples', async () => {
    vi.useFakeTimers();
    try {
      const streams = [sensor('53aa'), sensor('53b1', { kind: 'rec' })];
      startWith(streams);
      const { container } = render(<ChartCard />);
      const chart = container.querySelector('[data-chart]');
      expect(chart).not.toBeNull();
      expect(chart?.getAttribute('aria-hidden')).toBeNull();
      for (let cycle = 0; cycle < 3; cycle++) {
        act(() => useStore.getState().resetAcquisition());
        await act(async () => vi.advanceTimersByTime(LIVE_REFRESH_MS));
        expect(screen.getByText('No active sensors')).toBeTruthy();
        expect(container.querySelector('[data-chart]')).toBe(chart);
        expect(chart?.getAttribute('aria-hidden')).toBe('true');
        act(() => useStore.getState().appendSensorPoints({ '53aa': 401, '53b1': 12 }, 0));
        await act(async () => vi.advanceTimersByTime(LIVE_REFRESH_MS));
        expect(screen.queryByText('No active sensors')).toBeNull();
        expect(container.querySelector('[data-chart]')).toBe(chart);
        expect(chart?.getAttribute('aria-hidden')).toBeNull();
      }
    } finally {
      vi.useRealTimers();
    }
  });
});
