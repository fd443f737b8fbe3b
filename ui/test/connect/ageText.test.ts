import { describe, expect, it } from 'vitest';
import { recentAgeText } from '@/screens/connect';

describe('recentAgeText', () => {
  const NOW = 1_750_000_000_000;
  it.each([
    [0, '0s'],
    [499, '0s'],
    [500, '1s'],
    [59_499, '59s'],
    [59_500, '60s'],
    [60_000, '1m'],
    [90_000, '2m'],
    [3_599_999, '60m'],
    [3_600_000, '1h'],
    [5_400_000, '2h'],
    [86_399_999, '24h'],
    [86_400_000, '1d'],
    [129_600_000, '2d'],
  ])('%i ms ago → %s', (ago, text) => {
    expect(recentAgeText(NOW - ago, NOW)).toBe(text);
  });
});
