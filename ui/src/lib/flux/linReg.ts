import { dividedSamples, sampleScales, takenAsTheyStand } from './scaling';
import type { Regression, Sample } from './types';

/**
 * Samples whose time and value are finite numbers. A NaN reading (or the null that a NaN becomes
 * in saved JSON) would otherwise turn every sum it enters into NaN.
 */
export function finiteSamples(samples: readonly Sample[]): Sample[] {
  return samples.filter((s) => s != null && Number.isFinite(s.t) && Number.isFinite(s.v));
}

/**
 * Least-squares line v = slope × t + intercept with its coefficient of determination. Readings of any finite
 * size give a finite r² and the line they determine: past the range a fit takes as it stands, the samples are
 * fitted divided by powers of two (exact) and the line brought back.
 */
export function linReg(samples: readonly Sample[]): Regression {
  const pts = finiteSamples(samples);
  if (pts.length < 2) return { slope: 0, intercept: 0, r2: 0 };
  if (takenAsTheyStand(pts)) return lineThrough(pts);
  const scales = sampleScales(
    pts.map((p) => p.t),
    pts.map((p) => p.v),
  );
  const line = lineThrough(dividedSamples(pts, scales));
  // Dividing first keeps a steep line over large times from overflowing on the way back.
  const slope = scales.t >= 1 ? (line.slope / scales.t) * scales.v : (line.slope * scales.v) / scales.t;
  return { slope, intercept: line.intercept * scales.v, r2: line.r2 };
}

/**
 * The least-squares line of at least two finite samples, computed on them as they are: `linReg` of samples
 * that a fit takes as they stand (`takenAsTheyStand`), without looking at them again.
 */
export function lineThrough(pts: readonly Sample[]): Regression {
  const n = pts.length;
  let sumT = 0;
  let sumV = 0;
  for (const p of pts) {
    sumT += p.t;
    sumV += p.v;
  }
  const meanT = sumT / n;
  const meanV = sumV / n;

  let sxy = 0;
  let sxx = 0;
  let sst = 0;
  for (const p of pts) {
    const dt = p.t - meanT;
    const dv = p.v - meanV;
    sxy += dt * dv;
    sxx += dt * dt;
    sst += dv * dv;
  }
  const slope = sxx === 0 ? 0 : sxy / sxx;
  const intercept = meanV - slope * meanT;

  let sse = 0;
  for (const p of pts) {
    const e = p.v - (slope * p.t + intercept);
    sse += e * e;
  }
  const r2 = sst === 0 ? 1 : Math.max(0, 1 - sse / sst);
  return { slope, intercept, r2 };
}
