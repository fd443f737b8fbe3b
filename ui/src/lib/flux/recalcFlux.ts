import { FLUX_DIVISOR, SECONDS_PER_DAY } from './constants';
import { meanPressurePa, meanTemperatureK } from './conditions';
import { FLUX_UNIT_G } from './flux';
import { finiteSamples, linReg } from './linReg';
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
  score: number;
  start: number;
}

/**
 * The best window of `interval` consecutive samples by the chosen criterion, refitted, with its
 * flux. Each criterion keeps the earliest window among equals. Null with fewer than two samples.
 */
export function recalcFlux(input: RecalcInput): RecalcResult | null {
  const pts = finiteSamples(input.data);
  const count = pts.length;
  if (count < 2) return null;
  const s = Math.min(count, Math.max(2, Math.floor(input.interval) || 0));

  const pressurePa = meanPressurePa(input.pressures);
  const temperatureK = meanTemperatureK(input.temperatures);

  const bySlope: Winner = { score: -Infinity, start: 0 };
  const byR2: Winner = { score: -Infinity, start: 0 };
  const byProduct: Winner = { score: -Infinity, start: 0 };
  const offer = (w: Winner, score: number, start: number) => {
    if (score > w.score) {
      w.score = score;
      w.start = start;
    }
  };

  let sumT = 0;
  let sumV = 0;
  for (let i = 0; i < s; i++) {
    sumT += pts[i].t;
    sumV += pts[i].v;
  }
  for (let start = 0; start + s <= count; start++) {
    if (start > 0) {
      sumT += pts[start + s - 1].t - pts[start - 1].t;
      sumV += pts[start + s - 1].v - pts[start - 1].v;
    }
    const meanT = sumT / s;
    const meanV = sumV / s;

    let sxx = 0;
    let syy = 0;
    let sxy = 0;
    for (let i = start; i < start + s; i++) {
      const dt = pts[i].t - meanT;
      const dv = pts[i].v - meanV;
      sxx += dt * dt;
      syy += dv * dv;
      sxy += dt * dv;
    }
    const slope = sxx === 0 ? 0 : sxy / sxx;
    let sse = 0;
    for (let i = start; i < start + s; i++) {
      const e = pts[i].v - (slope * (pts[i].t - meanT) + meanV);
      sse += e * e;
    }
    const r2 = syy === 0 ? 1 : Math.max(0, 1 - sse / syy);

    offer(bySlope, slope, start);
    offer(byR2, r2, start);
    offer(byProduct, slope * r2, start);
  }

  const chosen = input.mode === 'maxSlope' ? bySlope : input.mode === 'maxR2' ? byR2 : byProduct;
  const window = pts.slice(chosen.start, chosen.start + s);
  const fit = linReg(window);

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
