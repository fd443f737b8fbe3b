/** A value at a place in planar coordinates. */
export interface PlanarValue {
  x: number;
  y: number;
  value: number;
}

export type Estimator = (x: number, y: number) => number;

/** Pivots smaller than this make the kriging matrix count as singular. */
const SINGULAR_PIVOT = 1e-12;
/** Values varying less than this are a constant field. */
const MIN_VARIANCE = 1e-9;
/** The variogram's range as a share of the largest distance between two points. */
const RANGE_SHARE = 0.6;

const distance = (ax: number, ay: number, bx: number, by: number): number => Math.hypot(ax - bx, ay - by);

/** Spherical variogram without nugget. */
function sphericalVariogram(range: number, sill: number): (h: number) => number {
  return (h) => {
    if (h <= 0) return 0;
    if (h >= range) return sill;
    const r = h / range;
    return sill * (1.5 * r - 0.5 * r ** 3);
  };
}

/** Inverse by Gauss–Jordan elimination with partial pivoting; null when the matrix is singular. */
export function invertMatrix(matrix: readonly (readonly number[])[]): number[][] | null {
  const n = matrix.length;
  const a = matrix.map((row, i) => [...row, ...Array.from({ length: n }, (_, j) => (i === j ? 1 : 0))]);
  for (let col = 0; col < n; col++) {
    let pivotRow = col;
    for (let r = col + 1; r < n; r++) if (Math.abs(a[r][col]) > Math.abs(a[pivotRow][col])) pivotRow = r;
    if (!(Math.abs(a[pivotRow][col]) >= SINGULAR_PIVOT)) return null;
    [a[col], a[pivotRow]] = [a[pivotRow], a[col]];
    const pivot = a[col][col];
    // Left of the diagonal the pivot row is already zero: the row operations start at the pivot column.
    for (let c = col; c < 2 * n; c++) a[col][c] /= pivot;
    for (let r = 0; r < n; r++) {
      const factor = a[r][col];
      if (r === col || factor === 0) continue;
      for (let c = col; c < 2 * n; c++) a[r][c] -= factor * a[col][c];
    }
  }
  return a.map((row) => row.slice(n));
}

/**
 * Ordinary kriging of the points: an estimator, or null when it cannot be built (fewer than three points, or a
 * singular system such as two points in one place), in which case the caller falls back to another estimator.
 * A constant field, or points that all share one place, estimate their mean everywhere.
 */
export function buildKrigingModel(points: readonly PlanarValue[]): Estimator | null {
  const n = points.length;
  if (n < 3) return null;
  const mean = points.reduce((s, p) => s + p.value, 0) / n;
  const variance = points.reduce((s, p) => s + (p.value - mean) ** 2, 0) / n;
  if (variance < MIN_VARIANCE) return () => mean;
  let largest = 0;
  for (let i = 0; i < n; i++)
    for (let j = i + 1; j < n; j++)
      largest = Math.max(largest, distance(points[i].x, points[i].y, points[j].x, points[j].y));
  if (!(largest > 0)) return () => mean;

  const gamma = sphericalVariogram(RANGE_SHARE * largest, variance);
  const system = Array.from({ length: n + 1 }, (_, i) =>
    Array.from({ length: n + 1 }, (_, j) => {
      if (i === n || j === n) return i === j ? 0 : 1;
      return gamma(distance(points[i].x, points[i].y, points[j].x, points[j].y));
    }),
  );
  const inverse = invertMatrix(system);
  if (!inverse) return null;

  // The estimate Σᵢ valueᵢ × (inverse × g)ᵢ regrouped as g · u, with uⱼ = Σᵢ valueᵢ × inverse[i][j]: one pass
  // over the points per estimate instead of a matrix product.
  const u = Array.from({ length: n + 1 }, (_, j) => points.reduce((s, p, i) => s + p.value * inverse[i][j], 0));
  return (x, y) => {
    let estimate = u[n];
    for (let j = 0; j < n; j++) estimate += u[j] * gamma(distance(x, y, points[j].x, points[j].y));
    return estimate;
  };
}
