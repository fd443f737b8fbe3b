// The parts of the chart library the charts use, registered once.
import { LineChart } from 'echarts/charts';
import { GridComponent, MarkAreaComponent } from 'echarts/components';
import { init, use, type EChartsType } from 'echarts/core';
import { CanvasRenderer } from 'echarts/renderers';
import { optionShape, type ChartOption } from './chartOptions';

use([LineChart, GridComponent, MarkAreaComponent, CanvasRenderer]);

export { init as initChart };
export type ChartInstance = EChartsType;

/**
 * Sets an option on a chart and draws it at once. A new shape (other series or y axes) replaces the old option
 * entirely, so no series of the previous view lingers; the same shape is merged. Gives the shape now shown.
 *
 * After every change the renderer keeps its frame loop going for ten more frames in case something still moves;
 * our charts never animate, and a live chart changes several times a second, so that loop would never rest. A page
 * that always has an animation frame pending is one WebKit counts as busy, and it then puts full collections off
 * while the page's garbage piles up. The loop is stopped once the change is drawn; a pointer over the chart starts
 * it again by itself.
 */
export function applyChartOption(
  chart: Pick<EChartsType, 'setOption' | 'getZr'>,
  option: ChartOption,
  previousShape: string | null,
): string {
  const shape = optionShape(option);
  chart.setOption(option, { notMerge: shape !== previousShape });
  chart.getZr().animation.stop();
  return shape;
}
