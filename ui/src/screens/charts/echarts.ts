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
 * Sets an option on a chart. A new shape (other series or y axes) replaces the old option entirely, so no
 * series of the previous view lingers; the same shape is merged lazily. Gives the shape now shown.
 */
export function applyChartOption(chart: Pick<EChartsType, 'setOption'>, option: ChartOption, previousShape: string | null): string {
  const shape = optionShape(option);
  if (shape !== previousShape) chart.setOption(option, { notMerge: true });
  else chart.setOption(option, { lazyUpdate: true });
  return shape;
}
