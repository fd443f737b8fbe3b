import { afterEach, describe, expect, test, vi } from 'vitest';
import type { TrackPoint } from '@/lib/types';
import { correlateFix, mergeTrackPoints, pickAndParseTrack } from '@/lib/track';
import { operatorAtChooser, pick } from '../export/chooser';

const at = (tMs: number, lat = tMs / 1000, ele: number | null = null): TrackPoint => ({ tMs, lat, lon: -lat, ele });

describe('mergeTrackPoints', () => {
  test('joined and sorted; of equal times the first list\'s point stays', () => {
    const merged = mergeTrackPoints([[at(1000), at(2000, 1)], [at(2000, 2), at(3000)]]);
    expect(merged.map((p) => [p.tMs, p.lat])).toEqual([[1000, 1], [2000, 1], [3000, 3]]);
  });
  test('points without a finite time never enter the track', () => {
    const merged = mergeTrackPoints([[at(NaN), at(3000)], [at(1000), at(Infinity)]]);
    expect(merged.map((p) => p.tMs)).toEqual([1000, 3000]);
  });
  test('a point that is no real place never enters the track, nor hides a real one at its time', () => {
    const nowhere: TrackPoint = { tMs: 2000, lat: 91.5, lon: 7, ele: null };
    const merged = mergeTrackPoints([[at(1000), nowhere], [{ ...nowhere, lat: 45 }, { ...nowhere, tMs: 3000, lon: -180.5 }]]);
    expect(merged.map((p) => [p.tMs, p.lat])).toEqual([[1000, 1], [2000, 45]]);
  });
});

describe('correlateFix', () => {
  const window = 30_000;
  test.each([
    ['between points 50 s apart: interpolated', [at(0, 0), at(50_000, 10)], 10_000, { source: 'interp', lat: 2, gapMs: 10_000 }],
    ['between points 70 s apart, near the first: nearest', [at(0, 0), at(70_000, 10)], 10_000, { source: 'nearest', lat: 0, gapMs: 10_000 }],
    ['between points 70 s apart, in the middle: none', [at(0, 0), at(70_000, 10)], 35_000, { source: 'none', lat: 0, gapMs: Infinity }],
    ['before the first point, within the window', [at(100_000, 5), at(110_000, 6)], 80_000, { source: 'nearest', lat: 5, gapMs: 20_000 }],
    ['before the first point, beyond the window', [at(100_000, 5)], 60_000, { source: 'none' }],
    ['after the last point, within the window', [at(0, 1), at(10_000, 2)], 30_000, { source: 'nearest', lat: 2, gapMs: 20_000 }],
    ['on a point', [at(0, 0), at(10_000, 2)], 10_000, { source: 'interp', lat: 2, gapMs: 0 }],
    ['two points at one time', [at(5000, 3), at(5000, 4)], 5000, { source: 'nearest', lat: 3, gapMs: 0 }],
    ['an empty track', [], 0, { source: 'none', lat: 0, lon: 0, ele: null, gapMs: Infinity }],
    ['a moment that is not a number', [at(0)], NaN, { source: 'none' }],
  ] as const)('%s', (_name, track, moment, expected) => {
    expect(correlateFix([...track], moment, window)).toMatchObject(expected);
  });

  // A latitude past ±90°, a longitude past ±180° or either not finite names no place: such a point is not used,
  // the fix comes from the real points around it (or there is none).
  describe('a point that is no real place', () => {
    const place = (tMs: number, lat: number, lon: number, ele: number | null = null): TrackPoint => ({ tMs, lat, lon, ele });
    const around = (odd: TrackPoint) => [place(0, 10, 20, 100), odd, place(10_000, 12, 22, 120)];
    test.each([
      ['latitude 91.5', place(5000, 91.5, 21)],
      ['latitude -90.5', place(5000, -90.5, 21)],
      ['longitude 180.5', place(5000, 11, 180.5)],
      ['longitude -181', place(5000, 11, -181)],
      ['latitude NaN', place(5000, NaN, 21)],
      ['longitude Infinity', place(5000, 11, Infinity)],
    ])('%s is passed over: the points around it give the fix', (_name, odd) => {
      expect(correlateFix(around(odd), 5000)).toEqual({ lat: 11, lon: 21, ele: 110, source: 'interp', gapMs: 5000 });
    });
    test.each([
      ['the poles and the antimeridian are places', [place(0, 90, 180), place(10_000, -90, -180)], 0, { lat: 90, lon: 180, source: 'nearest' }],
      ['the one point of a track', [place(0, 91.5, 7)], 0, { lat: 0, lon: 0, source: 'none' }],
      ['the nearest point: the next real one is used', [place(0, 45, 7), place(20_000, 45.5, 200)], 20_000, { lat: 45, lon: 7, source: 'nearest', gapMs: 20_000 }],
    ] as const)('%s', (_name, track, moment, expected) => {
      expect(correlateFix([...track], moment)).toMatchObject(expected);
    });
    test('an elevation that is not a finite number is none; the position still counts', () => {
      expect(correlateFix([place(0, 45, 7, -Infinity)], 0)).toMatchObject({ lat: 45, lon: 7, ele: null, source: 'nearest' });
      expect(correlateFix([place(0, 45, 7, NaN), place(10_000, 46, 8, 120)], 5000)).toMatchObject({ lat: 45.5, ele: 120 });
    });
  });

  test('elevation: interpolated when both are known, else the known one, else null', () => {
    expect(correlateFix([at(0, 0, 100), at(10_000, 1, 200)], 2500).ele).toBe(125);
    expect(correlateFix([at(0, 0, null), at(10_000, 1, 200)], 2500).ele).toBe(200);
    expect(correlateFix([at(0, 0, 100), at(10_000, 1, null)], 2500).ele).toBe(100);
    expect(correlateFix([at(0, 0, null), at(10_000, 1, null)], 2500).ele).toBeNull();
  });

  test('the default window is 30 s', () => {
    expect(correlateFix([at(0)], 30_000).source).toBe('nearest');
    expect(correlateFix([at(0)], 30_001).source).toBe('none');
  });

  test('a point without a time is not in the search: the fix comes from the timed points', () => {
    // A NaN in the middle breaks a binary search over the raw list.
    const track = [at(0, 0), at(10_000, 1), at(NaN, 99), at(20_000, 2), at(30_000, 3)];
    expect(correlateFix(track, 25_000)).toMatchObject({ source: 'interp', lat: 2.5 });
    expect(correlateFix(track, 5_000)).toMatchObject({ source: 'interp', lat: 0.5 });
  });
});

describe('pickAndParseTrack', () => {
  afterEach(() => vi.restoreAllMocks());

  test('asks for ".gpx,.fit"; a cancelled chooser is "cancelled"; a picked GPX file gives its points', async () => {
    const gpx = '<gpx><trk><trkseg><trkpt lat="45" lon="7"><time>2024-05-01T08:00:00Z</time></trkpt></trkseg></trk></gpx>';
    let cancel = true;
    const opened = operatorAtChooser((input) =>
      cancel ? input.dispatchEvent(new Event('cancel')) : pick(input, new TextEncoder().encode(gpx), 'track.gpx'),
    );
    expect(await pickAndParseTrack()).toEqual({ ok: false, reason: 'cancelled' });
    cancel = false;
    expect(await pickAndParseTrack()).toEqual({ ok: true, points: [{ tMs: Date.UTC(2024, 4, 1, 8), lat: 45, lon: 7, ele: null }] });
    expect(opened.map((i) => i.accept)).toEqual(['.gpx,.fit', '.gpx,.fit']);
  });
});
