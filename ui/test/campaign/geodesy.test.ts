import { describe, expect, it } from 'vitest';
import { bearingDeg, compass8, formatDistance, haversineMeters, wrapLongitude } from '@/lib/campaign';

// A degree of arc on the 6371 km sphere: 6371000 × π / 180.
const DEGREE_OF_ARC_M = 111194.9266;

describe('haversineMeters', () => {
  it.each([
    ['a point and itself', [45.5, 7.25, 45.5, 7.25], 0, 1e-9],
    ['one degree along a meridian', [45, 7, 46, 7], DEGREE_OF_ARC_M, 1e-3],
    ['one degree along the equator', [0, 100, 0, 101], DEGREE_OF_ARC_M, 1e-3],
    ['equator to pole (a quarter of the great circle)', [0, 0, 90, 0], 10007543.4, 0.1],
    // Antipodes: rounding may push the haversine term just above 1; the distance stays half the circle.
    ['antipodal points', [30, 20, -30, -160], 20015086.8, 0.1],
    // Rosetta Code's haversine example, BNA to LAX, 2887.2599506 km on a 6372.8 km sphere, scaled to 6371 km.
    ['Nashville to Los Angeles', [36.12, -86.67, 33.94, -118.4], 2886444.4, 1],
    // The Movable Type example: Land's End to John o' Groats, 968.9 km.
    ["Land's End to John o' Groats", [50 + 3 / 60 + 59 / 3600, -(5 + 42 / 60 + 53 / 3600), 58 + 38 / 60 + 38 / 3600, -(3 + 4 / 60 + 12 / 3600)], 968900, 50],
  ] as const)('%s', (_name, [lat1, lon1, lat2, lon2], expected, tolerance) => {
    expect(Math.abs(haversineMeters(lat1, lon1, lat2, lon2) - expected)).toBeLessThanOrEqual(tolerance);
  });

  it('does not use the plan rule of 111111 m per degree', () => {
    expect(haversineMeters(10, 5, 11, 5)).toBeGreaterThan(111190);
  });
});

describe('bearingDeg', () => {
  it.each([
    ['due north', [0, 0, 1, 0], 0],
    ['due east at the equator', [0, 0, 0, 1], 90],
    ['due south', [10, 3, 9, 3], 180],
    ['due west at the equator', [0, 0, 0, -1], 270],
    ['north-east at the equator, a short way', [0, 0, 1e-4, 1e-4], 45],
    // Land's End to John o' Groats: initial bearing 009° 07′ 11″.
    ["Land's End to John o' Groats", [50 + 3 / 60 + 59 / 3600, -(5 + 42 / 60 + 53 / 3600), 58 + 38 / 60 + 38 / 3600, -(3 + 4 / 60 + 12 / 3600)], 9 + 7 / 60 + 11 / 3600],
  ] as const)('%s', (_name, [lat1, lon1, lat2, lon2], expected) => {
    expect(bearingDeg(lat1, lon1, lat2, lon2)).toBeCloseTo(expected, 3);
  });

  it.each([1e-12, 1e-15, 1e-300])('stays below 360 just west of north (%s°)', (west) => {
    const b = bearingDeg(0, 0, 1, -west);
    expect(b).toBeGreaterThanOrEqual(0);
    expect(b).toBeLessThan(360);
  });
});

describe('compass8', () => {
  it.each([
    [0, 'N'],
    [22.4, 'N'],
    [22.5, 'NE'],
    [45, 'NE'],
    [67.5, 'E'],
    [90, 'E'],
    [135, 'SE'],
    [180, 'S'],
    [202.5, 'SW'],
    [247.5, 'W'],
    [270, 'W'],
    [292.5, 'NW'],
    [337.4, 'NW'],
    [337.5, 'N'],
    [359.9, 'N'],
    [360, 'N'],
    [810, 'E'],
    [-10, 'N'],
    [-45, 'NW'],
    [-90, 'W'],
    [-370, 'N'],
  ])('%s° is %s', (bearing, expected) => {
    expect(compass8(bearing)).toBe(expected);
  });
});

describe('formatDistance', () => {
  it.each([
    [0, '0 m'],
    [12.4, '12 m'],
    [12.5, '13 m'],
    [999.4, '999 m'],
    [999.6, '1000 m'],
    [1000, '1.0 km'],
    [1234, '1.2 km'],
    [9949, '9.9 km'],
    [9999, '10.0 km'],
    [10000, '10 km'],
    [12400, '12 km'],
    [123456, '123 km'],
  ])('%s m reads "%s"', (meters, expected) => {
    expect(formatDistance(meters)).toBe(expected);
  });
});

describe('wrapLongitude', () => {
  it.each([
    [217.53, -142.47],
    [-190, 170],
    [540, -180],
    [360 * 3 + 9.2, 9.2],
    [180, 180],
    [-180, -180],
    [9.2, 9.2],
    [0, 0],
  ])('%d reads %d', (lon, wrapped) => expect(wrapLongitude(lon)).toBeCloseTo(wrapped, 9));

  it('keeps what is not a number as such', () => {
    expect(wrapLongitude(Number.NaN)).toBeNaN();
    expect(wrapLongitude(Number.POSITIVE_INFINITY)).toBeNaN();
  });
});
