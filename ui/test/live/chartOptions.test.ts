import { describe, expect, it } from 'vitest';
import { use, init } from 'echarts/core';
import { SVGRenderer } from 'echarts/renderers';
import {
  applyChartOption,
  axisLabelDecimals,
  buildMultiChartData,
  buildMultiOption,
  buildSoloChartData,
  buildSoloOption,
  optionShape,
  REG_COLOR,
  type ChartOption,
} from '@/screens/charts';

// The application draws on a canvas; the same option rendered to SVG shows what the chart would draw.
use([SVGRenderer]);

const colors = { axisText: '#555555', grid: '#eeeeee' };
const samples = Array.from({ length: 60 }, (_, i) => ({ t: i, v: 400 + i }));

type Series = { id: string; data: unknown[]; sampling?: string; showSymbol?: boolean; markArea?: { data: unknown[] }; yAxisIndex?: number };
const seriesOf = (o: ChartOption) => o.series as Series[];

function ssrChart() {
  return init(null, null, { renderer: 'svg', ssr: true, width: 600, height: 300 });
}

describe('solo option', () => {
  it('has the value and reg series, LTTB sampling, no symbols and no animation', () => {
    const o = buildSoloOption(buildSoloChartData(samples, 'full', true, 10, 40), '#e07bc0', true, colors, 10, 40);
    const [value, reg] = seriesOf(o);
    expect(seriesOf(o).map((s) => s.id)).toEqual(['value', 'reg']);
    expect(value).toMatchObject({ sampling: 'lttb', showSymbol: false, connectNulls: false, animation: false });
    expect(reg).toMatchObject({ lineStyle: { color: REG_COLOR, width: 1.5 } });
    expect(o.animation).toBe(false);
    expect(value.markArea?.data).toEqual([[{ xAxis: 10 }, { xAxis: 40 }]]);
  });

  it('leaves an absent bound open and always carries the shading, empty without bounds', () => {
    const pts = buildSoloChartData(samples, 'full', true, 12, null);
    expect(seriesOf(buildSoloOption(pts, '#e07bc0', true, colors, 12, null))[0].markArea?.data).toEqual([[{ xAxis: 12 }, {}]]);
    expect(seriesOf(buildSoloOption(pts, '#e07bc0', true, colors, null, null))[0].markArea?.data).toEqual([]);
  });

  it('has no reg series for a stream that is not flux', () => {
    const o = buildSoloOption(buildSoloChartData(samples, 'full', false, null, null), '#f08050', false, colors, null, null);
    expect(seriesOf(o).map((s) => s.id)).toEqual(['value']);
  });
});

describe('multi option', () => {
  it('alternates y axes left and right, moving each further pair out by 44 px', () => {
    const streams = ['53aa', '53ae', '53b1', '53b2', '53a1'].map((id) => ({ id, color: '#123456', isFlux: id.startsWith('53a') && id !== '53a1' }));
    const o = buildMultiOption([], streams, colors);
    const axes = o.yAxis as { position: string; offset: number; splitLine: { show: boolean } }[];
    expect(axes.map((a) => [a.position, a.offset])).toEqual([
      ['left', 0],
      ['right', 0],
      ['left', 44],
      ['right', 44],
      ['left', 88],
    ]);
    expect(axes.map((a) => a.splitLine.show)).toEqual([true, false, false, false, false]);
    expect(seriesOf(o).map((s) => `${s.id}@${s.yAxisIndex}`)).toEqual([
      '53aa@0',
      '53aa_reg@0',
      '53ae@1',
      '53ae_reg@1',
      '53b1@2',
      '53b2@3',
      '53a1@4',
    ]);
  });
});

describe('y axis labels', () => {
  it.each([
    ['a span of 12 ppm', [420, 432], 1],
    ['a span of 0.6', [2, 2.6], 1],
    ['a span of 0.02 (ticks every 0.005)', [2, 2.02], 3],
    ['a span of 0.08 (ticks every 0.02)', [2.01, 2.09], 2],
    ['one value', [5, 5], 1],
    ['no value', [], 1],
  ])('%s: %i decimals', (_name, values, decimals) => {
    expect(axisLabelDecimals([...values, null, NaN])).toBe(decimals);
  });

  /** The labels the chart draws in one colour, top to bottom. */
  const labelsIn = (svg: string, color: string) =>
    [...svg.matchAll(/<text[^>]*fill="([^"]+)"[^>]*>([^<]*)<\/text>/g)].filter((m) => m[1] === color).map((m) => m[2]);

  it('every axis of the multi view draws distinct labels; one decimal where it suffices', () => {
    const [co2, ch4] = ['#6bc0f5', '#4fc878'];
    const series = {
      '53a4': Array.from({ length: 13 }, (_, i) => ({ t: i, v: 420 + i })),
      '53af': Array.from({ length: 13 }, (_, i) => ({ t: i, v: 2 + i * 0.00167 })),
    };
    const rows = buildMultiChartData(series, ['53a4', '53af'], 'full', {});
    const chart = ssrChart();
    chart.setOption(
      buildMultiOption(rows, [{ id: '53a4', color: co2, isFlux: true }, { id: '53af', color: ch4, isFlux: true }], colors),
    );
    const svg = chart.renderToSVGString();
    const left = labelsIn(svg, co2);
    const right = labelsIn(svg, ch4);
    expect(left.length).toBeGreaterThan(2);
    expect(right.length).toBeGreaterThan(2);
    for (const labels of [left, right]) expect(new Set(labels).size).toBe(labels.length);
    expect(left.every((l) => /^\d+\.\d$/.test(l))).toBe(true);
    expect(right.every((l) => /^\d+\.\d{3}$/.test(l))).toBe(true);

    // Each stream's own line is drawn over its regression, which would otherwise hide it.
    const strokes = [...svg.matchAll(/<path[^>]*stroke="([^"]+)"/g)].map((m) => m[1]);
    const lastReg = strokes.lastIndexOf(REG_COLOR);
    expect(strokes.lastIndexOf(co2)).toBeGreaterThan(lastReg);
    expect(strokes.lastIndexOf(ch4)).toBeGreaterThan(lastReg);
    chart.dispose();
  });
});

describe('option shape', () => {
  it('changes with the series or the number of y axes, not with the data', () => {
    const a = buildSoloOption(buildSoloChartData(samples, 'full', true, null, null), '#e07bc0', true, colors, null, null);
    const b = buildSoloOption(buildSoloChartData(samples.slice(0, 10), 'full', true, 3, 5), '#e07bc0', true, colors, 3, 5);
    expect(optionShape(a)).toBe('value,reg|1');
    expect(optionShape(b)).toBe(optionShape(a));
    const m = buildMultiOption([], [{ id: '53aa', color: '#111111', isFlux: true }], colors);
    expect(optionShape(m)).toBe('53aa,53aa_reg|1');
  });
});

describe('the option on a chart', () => {
  const shadedRects = (svg: string) => (svg.match(/fill-opacity="0\.14"/g) ?? []).length;

  it('draws the window shading and removes it at once when the window is reset (merged option)', () => {
    const chart = ssrChart();
    const pts = buildSoloChartData(samples, 'full', true, 10, 40);
    let shape = applyChartOption(chart, buildSoloOption(pts, '#e07bc0', true, colors, 10, 40), null);
    expect(shadedRects(chart.renderToSVGString())).toBe(1);

    const reset = buildSoloOption(buildSoloChartData(samples, 'full', true, null, null), '#e07bc0', true, colors, null, null);
    expect(optionShape(reset)).toBe(shape);
    shape = applyChartOption(chart, reset, shape);
    expect(shadedRects(chart.renderToSVGString())).toBe(0);
    chart.dispose();
  });

  it('replaces the option when the shape changes, so no series of the old view stays', () => {
    const chart = ssrChart();
    const solo = buildSoloOption(buildSoloChartData(samples, 'full', true, null, null), '#e07bc0', true, colors, null, null);
    const shape = applyChartOption(chart, solo, null);
    const multi = buildMultiOption([{ t: 0, '53b1': 20 }, { t: 1, '53b1': 21 }], [{ id: '53b1', color: '#f08050', isFlux: false }], colors);
    applyChartOption(chart, multi, shape);
    const ids = (chart.getOption().series as { id: string }[]).map((s) => s.id);
    expect(ids).toEqual(['53b1']);
    chart.dispose();
  });

  it('leaves no animation frames running after a change', async () => {
    const el = document.createElement('div');
    document.body.appendChild(el);
    const chart = init(el, null, { renderer: 'svg', width: 600, height: 300 });
    let frames = 0;
    chart.getZr().animation.on('frame', () => {
      frames += 1;
    });
    let shape: string | null = null;
    for (let end = 20; end <= 40; end += 10) {
      const pts = buildSoloChartData(samples.slice(0, end), 'full', true, null, null);
      shape = applyChartOption(chart, buildSoloOption(pts, '#e07bc0', true, colors, null, null), shape);
    }
    await new Promise((resolve) => setTimeout(resolve, 300));
    expect(frames).toBe(0);
    chart.dispose();
    el.remove();
  });
});
