import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { act, cleanup, render } from '@testing-library/react';
import '@/i18n';
import { useStore } from '@/lib/store';
import { applyReadings } from '@/lib/instrument/streams';
import { ChartCard, LIVE_REFRESH_MS } from '@/screens/live';
import { sensor } from '../support/sensor';

// Every option the card hands its chart, in order.
const options: unknown[] = [];
vi.mock('@/screens/charts/ChartCanvas', () => ({
  ChartCanvas: ({ option }: { option: unknown }) => {
    if (options[options.length - 1] !== option) options.push(option);
    return <div data-chart="" />;
  },
}));

beforeEach(() => {
  vi.useFakeTimers();
  localStorage.clear();
  useStore.setState(useStore.getInitialState(), true);
  options.length = 0;
});
afterEach(() => {
  cleanup();
  vi.useRealTimers();
});

/** One notification of both streams, then a refresh period; gives how many new options it brought. */
async function notify(co2: number, temp: number): Promise<number> {
  const before = options.length;
  act(() => applyReadings(new Map([['53aa', co2], ['53b1', temp]])));
  await act(async () => vi.advanceTimersByTime(LIVE_REFRESH_MS));
  return options.length - before;
}

describe('the live chart redraws only for what it draws', () => {
  it.each([
    ['solo', 'acquiring', 1],
    ['solo', 'paused', 0],
    ['multi', 'acquiring', 1],
    ['multi', 'paused', 0],
  ] as const)('%s view, instrument %s: %i new option a notification', async (mode, sensorMode, perNotification) => {
    const s = useStore.getState();
    s.setSensors([sensor('53aa'), sensor('53b1', { kind: 'rec' })]);
    s.setChartMode(mode);
    s.setChartMultiIds(['53aa', '53b1']);
    s.setSensorMode('acquiring');
    applyReadings(new Map([['53aa', 400], ['53b1', 12]]));
    s.setSensorMode(sensorMode);
    render(<ChartCard />);
    await act(async () => vi.advanceTimersByTime(LIVE_REFRESH_MS));

    for (let k = 1; k <= 3; k++) expect(await notify(400 + k, 12 + k)).toBe(perNotification);
    // The readings reached the streams either way.
    expect(useStore.getState().sensors.map((x) => x.value)).toEqual([403, 15]);
  });
});
