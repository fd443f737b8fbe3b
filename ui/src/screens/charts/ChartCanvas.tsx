import { useEffect, useRef, type CSSProperties } from 'react';
import type { ChartOption } from './chartOptions';
import { applyChartOption, initChart, type ChartInstance } from './echarts';

export interface ChartCanvasProps {
  option: ChartOption;
  onReady?: (chart: ChartInstance | null) => void;
  /** Kept out of sight, still laid out and still holding its chart (a chart with nothing to draw yet). */
  hidden?: boolean;
  style?: CSSProperties;
}

/**
 * Hosts a chart in its element: created once the element has a size, resized with it, disposed when removed.
 * `onReady` receives the chart, and null when it is gone.
 */
export function ChartCanvas({ option, onReady, hidden = false, style }: ChartCanvasProps) {
  const ref = useRef<HTMLDivElement>(null);
  const chartRef = useRef<ChartInstance | null>(null);
  const shapeRef = useRef<string | null>(null);
  const optionRef = useRef(option);
  optionRef.current = option;
  const onReadyRef = useRef(onReady);
  onReadyRef.current = onReady;

  useEffect(() => {
    const el = ref.current;
    if (!el) return;
    const follow = () => {
      if (chartRef.current) {
        chartRef.current.resize();
        return;
      }
      if (el.clientWidth === 0 || el.clientHeight === 0) return;
      const chart = initChart(el, undefined, { renderer: 'canvas' });
      chartRef.current = chart;
      shapeRef.current = applyChartOption(chart, optionRef.current, null);
      onReadyRef.current?.(chart);
    };
    const observer = typeof ResizeObserver === 'undefined' ? null : new ResizeObserver(follow);
    observer?.observe(el);
    follow();
    return () => {
      observer?.disconnect();
      chartRef.current?.dispose();
      chartRef.current = null;
      shapeRef.current = null;
      onReadyRef.current?.(null);
    };
  }, []);

  useEffect(() => {
    const chart = chartRef.current;
    if (chart) shapeRef.current = applyChartOption(chart, option, shapeRef.current);
  }, [option]);

  return (
    <div
      ref={ref}
      data-chart=""
      aria-hidden={hidden || undefined}
      style={{ position: 'absolute', inset: 0, ...style, ...(hidden ? { visibility: 'hidden' } : {}) }}
    />
  );
}
