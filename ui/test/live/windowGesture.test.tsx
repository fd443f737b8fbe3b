import { afterEach, describe, expect, it, vi } from 'vitest';
import { cleanup, fireEvent, render } from '@testing-library/react';
import { init, use } from 'echarts/core';
import { SVGRenderer } from 'echarts/renderers';
import '@/i18n';
import {
  applyChartOption,
  buildSoloChartData,
  buildSoloOption,
  chartPixelConverter,
  moveWindow,
  pressWindow,
  releaseWindow,
  type PixelConverter,
} from '@/screens/charts';
import { WindowGestureLayer } from '@/screens/charts/WindowGestureLayer';

use([SVGRenderer]);
afterEach(cleanup);

/** 10 px per second, t = 0 at 52 px (the solo grid's left margin). */
const fake: PixelConverter = { toPixel: (t) => 52 + 10 * t, toSeconds: (px) => (px - 52) / 10 };
const px = (t: number) => fake.toPixel(t);

describe('press', () => {
  const both = { start: 20, end: 60 };
  it.each([
    ['30 px right of the start grabs the start, not the pan', both, px(20) + 30, 'start'],
    ['40 px left of the start still grabs it', both, px(20) - 40, 'start'],
    ['within 40 px of the end grabs the end', both, px(60) - 35, 'end'],
    ['between the bounds, far from both, pans', both, px(40), 'pan'],
    ['outside the window begins a new one and grabs its end', both, px(90), 'end'],
    ['with an open end, a new window begins', { start: 20, end: null }, px(21), 'end'],
  ] as const)('%s', (_name, bounds, at, grab) => {
    const d = pressWindow(bounds, at, fake);
    expect(d.grab).toBe(grab);
    if (_name.includes('new')) expect([d.start, d.end]).toEqual([fake.toSeconds(at), fake.toSeconds(at)]);
  });
});

describe('move', () => {
  it.each([
    ['start', { start: 25, end: 60 }],
    ['end', { start: 20, end: 65 }],
    ['pan', { start: 25, end: 65 }],
  ] as const)('moves the %s by the travel in seconds', (grab, expected) => {
    const origin = grab === 'start' ? px(20) : grab === 'end' ? px(60) : px(40);
    const d = pressWindow({ start: 20, end: 60 }, origin, fake);
    expect(d.grab).toBe(grab);
    expect(moveWindow(d, origin + 50, fake)).toEqual(expected);
  });
});

describe('release', () => {
  it.each([
    ['0.5 s before the last sample leaves the end open', { start: 10, end: 99.5 }, 100, { start: 10, end: null }],
    ['exactly 1 s before still leaves it open', { start: 10, end: 99 }, 100, { start: 10, end: null }],
    ['2 s before stores that time', { start: 10, end: 98 }, 100, { start: 10, end: 98 }],
    ['a backwards drag is ordered', { start: 50, end: 30 }, 100, { start: 30, end: 50 }],
    ['a stream without samples keeps the end', { start: 1, end: 2 }, null, { start: 1, end: 2 }],
  ] as const)('%s', (_name, bounds, last, expected) => {
    expect(releaseWindow(bounds, last)).toEqual(expected);
  });
});

describe('the pixel converter of a chart', () => {
  it('agrees with the chart in both directions', () => {
    const chart = init(null, null, { renderer: 'svg', ssr: true, width: 652, height: 300 });
    const samples = Array.from({ length: 61 }, (_, i) => ({ t: i, v: 400 + i }));
    applyChartOption(chart, buildSoloOption(buildSoloChartData(samples, 'full', true, null, null), '#e07bc0', true, { axisText: '#000000', grid: '#eeeeee' }, null, null), null);
    const conv = chartPixelConverter(chart);
    // Grid from 52 px to 652 − 16 px over 0 … 60 s.
    expect(conv.toPixel(0)).toBeCloseTo(52, 0);
    expect(conv.toPixel(60)).toBeCloseTo(636, 0);
    expect(conv.toSeconds(conv.toPixel(33))).toBeCloseTo(33, 6);
    chart.dispose();
  });
});

describe('the gesture layer', () => {
  it('drags a new window over the chart and commits it at release', () => {
    const onDrag = vi.fn();
    const onCommit = vi.fn();
    const { getByTestId } = render(
      <WindowGestureLayer bounds={{ start: null, end: null }} converter={fake} lastSampleT={100} onDrag={onDrag} onCommit={onCommit} />,
    );
    const layer = getByTestId('window-gesture');
    fireEvent.pointerDown(layer, { clientX: px(30), pointerId: 1, button: 0 });
    fireEvent.pointerMove(layer, { clientX: px(70), pointerId: 1 });
    expect(onDrag).toHaveBeenLastCalledWith({ start: 30, end: 70 });
    fireEvent.pointerUp(layer, { clientX: px(70), pointerId: 1 });
    expect(onDrag).toHaveBeenLastCalledWith(null);
    expect(onCommit).toHaveBeenCalledWith({ start: 30, end: 70 });
  });

  it('ignores presses until the chart exists', () => {
    const onCommit = vi.fn();
    const { getByTestId } = render(
      <WindowGestureLayer bounds={{ start: null, end: null }} converter={null} lastSampleT={100} onDrag={() => {}} onCommit={onCommit} />,
    );
    fireEvent.pointerDown(getByTestId('window-gesture'), { clientX: 100, pointerId: 1, button: 0 });
    fireEvent.pointerUp(getByTestId('window-gesture'), { clientX: 100, pointerId: 1 });
    expect(onCommit).not.toHaveBeenCalled();
  });
});
