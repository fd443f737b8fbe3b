import type { Regression, Sample } from './types';

/**
 * Samples whose time and value are finite numbers. A NaN reading (or the null that a NaN becomes
 * in saved JSON) would otherwise turn every sum it enters into NaN.
 */
export function finiteSamples(samples: readonly Sample[]): Sample[] {
  return samples.filter((s) => s != null && Number.isFinite(s.t) && Number.isFinite(s.v));
}

/**
 * For times and for values, a power of two at least their largest magnitude (1 when all are 0). Dividing by
 * it is exact, so a fit of the divided samples rounds exactly as the fit itself would, while its squares and
 * products stay finite for any finite readings (a reading past about 1e154, which a backup or an old record
 * may carry, squared to Infinity and gave an r² of NaN).
 */
export function sampleScales(pts: readonly Sample[]): { t: number; v: number } {
  let t = 0;
  let v = 0;
  for (const p of pts) {
    t = Math.max(t, Math.abs(p.t));
    v = Math.max(v, Math.abs(p.v));
  }
  return { t: powerOfTwoAtLeast(t), v: powerOfTwoAtLeast(v) };
}

function powerOfTwoAtLeast(largest: number): number {
  if (largest === 0) return 1;
  return 2 ** Math.min(1023, Math.max(-1022, Math.ceil(Math.log2(largest))));
}

/** Least-squares line v = slope × t + intercept with its coefficient of determination. */
export function linReg(samples: readonly Sample[]): Regression {
  const pts = finiteSamples(samples);
  const n = pts.length;
  if (n < 2) return { slope: 0, intercept: 0, r2: 0 };
  const { t: scaleT, v: scaleV } = sampleScales(pts);

  let sumT = 0;
  let sumV = 0;
  for (const p of pts) {
    sumT += p.t / scaleT;
    sumV += p.v / scaleV;
  }
  const meanT = sumT / n;
  const meanV = sumV / n;

  let sxy = 0;
  let sxx = 0;
  let sst = 0;
  for (const p of pts) {
    const dt = p.t / scaleT - meanT;
    const dv = p.v / scaleV - meanV;
    sxy += dt * dv;
    sxx += dt * dt;
    sst += dv * dv;
  }
  const slope = sxx === 0 ? 0 : sxy / sxx;
  const intercept = meanV - slope * meanT;

  let sse = 0;
  for (const p of pts) {
    const e = p.v / scaleV - (slope * (p.t / scaleT) + intercept);
    sse += e * e;
  }
  const r2 = sst === 0 ? 1 : Math.max(0, 1 - sse / sst);
  // Back to the readings' units; dividing first keeps a steep line over large times from overflowing on the way.
  return { slope: scaleT >= 1 ? (slope / scaleT) * scaleV : (slope * scaleV) / scaleT, intercept: intercept * scaleV, r2 };
}
