import type { Regression } from './types';

/**
 * A fit as a record stores it, or null (no fit, as for a window of fewer than two samples) when its line is not
 * finite: readings of any finite size can determine a line steeper than any double, or one whose intercept lies
 * past the doubles; stored, such a slope or intercept would read back as null, a fit that no export carries and
 * no reader takes for a line.
 */
export function storedFit({ slope, intercept, r2 }: Regression, numPoints: number): Regression | null {
  if (!Number.isFinite(slope) || !Number.isFinite(intercept) || !Number.isFinite(r2)) return null;
  return { slope, intercept, r2, numPoints };
}
