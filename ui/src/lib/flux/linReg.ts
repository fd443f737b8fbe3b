import type { Regression, Sample } from './types';

/**
 * Samples whose time and value are finite numbers. A NaN reading (or the null that a NaN becomes
 * in saved JSON) would otherwise turn every sum it enters into NaN.
 */
export function finiteSamples(samples: readonly Sample[]): Sample[] {
  return samples.filter((s) => s != null && Number.isFinite(s.t) && Number.isFinite(s.v));
}

/** Least-squares line v = slope × t + intercept with its coefficient of determination. */
export function linReg(samples: readonly Sample[]): Regression {
  const pts = finiteSamples(samples);
  const n = pts.length;
  if (n < 2) return { slope: 0, intercept: 0, r2: 0 };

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
