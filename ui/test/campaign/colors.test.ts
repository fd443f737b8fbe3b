import { describe, expect, it } from 'vitest';
import { fluxRamp, pointColor } from '@/lib/campaign';

describe('pointColor', () => {
  it.each([
    [0, '#4FB8C0'],
    [1, '#D04079'],
    [11, '#a0c060'],
    [12, '#4FB8C0'],
    [25, '#D04079'],
    [-1, '#a0c060'],
    [-12, '#4FB8C0'],
    [-13, '#a0c060'],
  ])('of %s is %s', (index, expected) => {
    expect(pointColor(index)).toBe(expected);
  });
});

describe('fluxRamp', () => {
  // Channels worked out by hand from the five stops: lower + (upper − lower) × f, rounded.
  it.each([
    [0, '#3a4fd0'],
    [0.02, '#3957d0'],
    [1 / 12, '#3571d2'],
    [0.125, '#3383d3'],
    [0.25, '#2bb6d6'],
    [0.5, '#57c84f'],
    [0.75, '#f0cc4a'],
    [11 / 12, '#e57a38'],
    [0.98, '#e15b31'],
    [1, '#e0512f'],
  ])('of %s is %s', (v, expected) => {
    expect(fluxRamp(v)).toBe(expected);
  });

  it.each([
    [-0.5, '#3a4fd0'],
    [-Infinity, '#3a4fd0'],
    [1.7, '#e0512f'],
    [Infinity, '#e0512f'],
    [NaN, '#3a4fd0'],
  ])('clamps %s to the ends', (v, expected) => {
    expect(fluxRamp(v)).toBe(expected);
  });
});
