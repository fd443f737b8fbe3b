// The figures of the map benches, as both print them (Chromium's and the real application's), so that the two
// outputs stand line by line side by side.
import { cpus, loadavg } from 'node:os';

/** Runs of each timed step; the median is the figure. */
export const RUNS = 5;

export const quantile = (values: number[], q: number): number => {
  const s = [...values].sort((a, b) => a - b);
  return s[Math.min(s.length - 1, Math.floor(q * s.length))] ?? NaN;
};
export const median = (values: number[]): number => quantile(values, 0.5);
const ms = (v: number) => `${v.toFixed(0).padStart(6)} ms`;
const runs = (times: number[]) => `(runs ${times.map((t) => t.toFixed(0)).join(', ')})`;

export const timesLine = (label: string, times: number[]): string => `${label}: median ${ms(median(times))} ${runs(times)}`;

export const screenLine = (method: string, times: number[]): string =>
  timesLine(`Campaign screen, 300 measurements, ${method.padEnd(7)} navigation to surface drawn`, times);

export const cardsLine = (times: number[]): string => timesLine('Campaigns list, 50 × 20, cards in view drawn', times);

export const bareLine = (o: { width: number; height: number; interactive: boolean }, times: number[]): string =>
  timesLine(`  bare map (terrain, ${o.width} × ${o.height}${o.interactive ? ', interactive' : ''}) drawn`, times);

export const ratioLine = (label: string, value: number, bare: number, target: number): string =>
  `  ${label}: ${(value / bare).toFixed(2)} × the bare map (target at most ${target} ×)`;

/**
 * The bare map with the flux map's overlays against the bare map (what the renderer's drawing of them costs) and
 * each of the screen's figures against it (what the screen adds around its map).
 */
export function overlaysLines(o: { width: number; height: number; interactive: boolean }, times: number[], bare: number, screen: Record<string, number>): string[] {
  const withOverlays = median(times);
  return [
    timesLine(`  bare map with a 40 × 40 surface and 300 points (terrain, ${o.width} × ${o.height}${o.interactive ? ', interactive' : ''}) drawn`, times),
    `  that map: ${(withOverlays / bare).toFixed(2)} × the bare map`,
    ...Object.entries(screen).map(([label, value]) => `  ${label}: ${(value / withOverlays).toFixed(2)} × the bare map with the overlays`),
  ];
}

export function frameLine(label: string, intervals: number[]): string {
  return `${label.padEnd(44)} frames ${String(intervals.length).padStart(4)}  median ${quantile(intervals, 0.5).toFixed(1)} ms  p95 ${quantile(intervals, 0.95).toFixed(1)} ms`;
}

export const dragLine = (intervals: number[]): string => frameLine('Campaign screen, 2 s drag of the map', intervals);

/** The scroll of the list: this many pixels at every animation frame, for this long, driven from inside the page. */
export const SCROLL_STEP_PX = 30;
export const SCROLL_MS = 2000;

/** What the page's scroll helper answers. */
export interface ScrollFrames {
  intervals: number[];
  peakMaps: number;
}

/** The untimed first visit of the list, said beside the medians: the renderer's start and its first map come in it. */
export const firstVisitLine = (ms: number): string => `  (first visit of the page's life, from the list shown to its cards in view drawn: ${ms.toFixed(0)} ms)`;

export const scrollLine = (intervals: number[]): string =>
  `${frameLine('Campaigns list, 2 s of scrolling', intervals)}  longest ${Math.max(...intervals).toFixed(1)} ms (targets: p95 at most 50 ms, none over 100 ms)`;

export const contextsLine = (peak: number, stats: { made: number; lost: number }): string =>
  `Campaigns list, live WebGL contexts at the peak ${peak}, contexts made ${stats.made}, lost ${stats.lost}`;

export const loadLine = (): string => `machine load ${loadavg().map((l) => l.toFixed(2)).join(' ')} (1, 5, 15 min), ${cpus().length} cores`;
