import { FLUX_DIVISOR, SECONDS_PER_DAY } from './constants';
import { meanPressurePa, meanTemperatureK } from './conditions';
import { FLUX_UNIT_G } from './flux';
import { finiteSamples, lineThrough, linReg } from './linReg';
import { sampleArrays } from './scaling';
import { WindowSums } from './windowSums';
import type { FluxUnit, RecalcMode, Regression, Sample } from './types';

export interface RecalcInput {
  data: readonly Sample[];
  mode: RecalcMode | string;
  /** Window length in samples. */
  interval: number;
  /** Stored chamber pressures, hPa. */
  pressures: readonly number[];
  /** Stored chamber temperatures, °C. */
  temperatures: readonly number[];
  hc: number;
  molarMass: number | null | undefined;
  fluxUnit: FluxUnit | string;
}

export type RecalcResult = Required<Regression>;

interface Winner {
  /** Null until the first window is offered. */
  score: number | null;
  start: number;
}

/**
 * Scores closer than this (relative) count as a tie, which the earliest window wins. The running sums
 * round differently from a fit of each window, so the windows of a perfectly straight series, equal
 * in exact arithmetic, differ in their last digits; the sums themselves are good to about 10⁻¹⁴.
 */
const TIE_TOLERANCE = 1e-12;

function offer(w: Winner, score: number, start: number): void {
  if (w.score === null || score > w.score + TIE_TOLERANCE * Math.max(Math.abs(w.score), Math.abs(score))) {
    w.score = score;
    w.start = start;
  }
}

/**
 * The best window of `interval` consecutive samples by the chosen criterion, refitted, with its
 * flux. Each criterion keeps the earliest window among equals. Null with fewer than two samples.
 * One pass: every window's slope and r² come from running sums.
 */
export function recalcFlux(input: RecalcInput): RecalcResult | null {
  const pts = finiteSamples(input.data);
  const count = pts.length;
  if (count < 2) return null;
  const s = Math.min(count, Math.max(2, Math.floor(input.interval) || 0));

  const pressurePa = meanPressurePa(input.pressures);
  const temperatureK = meanTemperatureK(input.temperatures);

  const bySlope: Winner = { score: null, start: 0 };
  const byR2: Winner = { score: null, start: 0 };
  const byProduct: Winner = { score: null, start: 0 };

  // Past the range a fit takes as they stand, divided by powers of two: every window ranks as it would, and no
  // square of a large reading overflows.
  const { times, values, asTheyStand } = sampleArrays(pts);
  const sums = new WindowSums(times, values, s);
  for (let start = 0; start + s <= count; start++) {
    if (start > 0) sums.slide();
    sums.measure();
    const { sxx, syy, sxy } = sums;
    const slope = sxx === 0 ? 0 : sxy / sxx;
    // 1 − SSE/Syy of the least-squares line, as the squared correlation: the same value, without
    // the cancellation of SSE = Syy − Sxy²/Sxx.
    const r2 = syy === 0 ? 1 : sxx === 0 ? 0 : Math.min(1, (sxy * sxy) / (sxx * syy));
    offer(bySlope, slope, start);
    offer(byR2, r2, start);
    offer(byProduct, slope * r2, start);
  }

  const chosen = input.mode === 'maxSlope' ? bySlope : input.mode === 'maxR2' ? byR2 : byProduct;
  const window = pts.slice(chosen.start, chosen.start + s);
  // A window of readings that the whole series allowed to be taken as they stand needs no second look.
  const fit = asTheyStand ? lineThrough(window) : linReg(window);

  let flux = ((SECONDS_PER_DAY * pressurePa * input.hc) / (FLUX_DIVISOR * temperatureK)) * fit.slope;
  if (input.fluxUnit === FLUX_UNIT_G && input.molarMass != null) flux *= input.molarMass;

  return {
    slope: fit.slope,
    intercept: fit.intercept,
    r2: fit.r2,
    numPoints: s,
    rangeStart: window[0].t,
    rangeEnd: window[s - 1].t,
    flux,
  };
}
