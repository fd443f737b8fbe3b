// The integration-window drag of the solo chart, as pure steps over a pixel ⇄ seconds converter.
import type { ChartInstance } from './echarts';

/** Converts between the chart's horizontal pixels (from its left edge) and seconds. */
export interface PixelConverter {
  toPixel(seconds: number): number;
  toSeconds(px: number): number;
}

export interface WindowBounds {
  start: number | null;
  end: number | null;
}

export type Grab = 'start' | 'end' | 'pan';

export interface WindowDrag {
  grab: Grab;
  /** Seconds under the pointer at the press. */
  originSec: number;
  /** Both bounds as they were at the press (a new window starts and ends at the pressed time). */
  start: number;
  end: number;
}

/** A press this close to a bound (px) grabs that bound. */
export const GRAB_RADIUS_PX = 40;
/** A window ending this close to the last sample (s) keeps an open end and follows new samples. */
export const OPEN_END_MARGIN_SEC = 1;

export function pressWindow(bounds: WindowBounds, px: number, conv: PixelConverter): WindowDrag {
  const at = conv.toSeconds(px);
  const { start, end } = bounds;
  if (start != null && end != null) {
    const base = { originSec: at, start, end };
    if (Math.abs(px - conv.toPixel(start)) <= GRAB_RADIUS_PX) return { grab: 'start', ...base };
    if (Math.abs(px - conv.toPixel(end)) <= GRAB_RADIUS_PX) return { grab: 'end', ...base };
    if (at >= Math.min(start, end) && at <= Math.max(start, end)) return { grab: 'pan', ...base };
  }
  return { grab: 'end', originSec: at, start: at, end: at };
}

/** The bounds while dragging: the grabbed bound, or both for a pan, moved by the pointer's travel in seconds. */
export function moveWindow(drag: WindowDrag, px: number, conv: PixelConverter): { start: number; end: number } {
  const delta = conv.toSeconds(px) - drag.originSec;
  switch (drag.grab) {
    case 'start':
      return { start: drag.start + delta, end: drag.end };
    case 'end':
      return { start: drag.start, end: drag.end + delta };
    case 'pan':
      return { start: drag.start + delta, end: drag.end + delta };
  }
}

/** The window stored at release: ordered bounds, with an open end when it reaches the latest sample. */
export function releaseWindow(bounds: { start: number; end: number }, lastSampleT: number | null): WindowBounds {
  const low = Math.min(bounds.start, bounds.end);
  const high = Math.max(bounds.start, bounds.end);
  const openEnd = lastSampleT !== null && high >= lastSampleT - OPEN_END_MARGIN_SEC;
  return { start: low, end: openEnd ? null : high };
}

/** A converter over the chart's first x axis. */
export function chartPixelConverter(chart: Pick<ChartInstance, 'convertToPixel' | 'convertFromPixel'>): PixelConverter {
  return {
    toPixel: (seconds) => Number(chart.convertToPixel({ xAxisIndex: 0 }, seconds)),
    toSeconds: (px) => Number(chart.convertFromPixel({ xAxisIndex: 0 }, px)),
  };
}
