/** Colours of a campaign's acquisitions, given in list order and repeating after twelve. */
export const POINT_PALETTE = [
  '#4FB8C0',
  '#D04079',
  '#F0CC4A',
  '#6bc0f5',
  '#4fc878',
  '#e07bc0',
  '#9b7fe8',
  '#e0a64a',
  '#f08050',
  '#40a8b8',
  '#c090e0',
  '#a0c060',
] as const;

/** The palette colour of the index-th acquisition; negative indices count back from the end. */
export function pointColor(index: number): string {
  const n = POINT_PALETTE.length;
  return POINT_PALETTE[((index % n) + n) % n];
}

export interface RampStop {
  /** position in [0, 1] */
  at: number;
  rgb: readonly [number, number, number];
}

/** The flux surface's colour ramp, from low (blue) to high (red) flux. */
export const FLUX_RAMP: readonly RampStop[] = [
  { at: 0, rgb: [58, 79, 208] },
  { at: 0.25, rgb: [43, 182, 214] },
  { at: 0.5, rgb: [87, 200, 79] },
  { at: 0.75, rgb: [240, 204, 74] },
  { at: 1, rgb: [224, 81, 47] },
];

const hex2 = (channel: number): string => Math.round(channel).toString(16).padStart(2, '0');

/** The ramp's colour at a normalised value, clamped to [0, 1] (no number at all reads as the low end). */
export function fluxRamp(value: number): string {
  const v = Number.isNaN(value) ? 0 : Math.min(1, Math.max(0, value));
  let upper = 1;
  while (upper < FLUX_RAMP.length - 1 && FLUX_RAMP[upper].at < v) upper++;
  const lo = FLUX_RAMP[upper - 1];
  const hi = FLUX_RAMP[upper];
  const span = hi.at - lo.at;
  const f = span === 0 ? 0 : (v - lo.at) / span;
  return `#${lo.rgb.map((c, i) => hex2(c + (hi.rgb[i] - c) * f)).join('')}`;
}
