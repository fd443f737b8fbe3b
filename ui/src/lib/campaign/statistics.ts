export interface Stats {
  min: number;
  max: number;
  mean: number;
  count: number;
}

/** Minimum, maximum, arithmetic mean and count, in one pass; null for no numbers. */
export function statsOf(values: readonly number[]): Stats | null {
  if (values.length === 0) return null;
  let min = Infinity;
  let max = -Infinity;
  let sum = 0;
  for (const v of values) {
    if (v < min) min = v;
    if (v > max) max = v;
    sum += v;
  }
  return { min, max, mean: sum / values.length, count: values.length };
}
