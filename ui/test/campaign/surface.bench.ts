import { bench, describe } from 'vitest';
import { computeSurveyPoints, interpolateSurface } from '@/lib/campaign';

/** A campaign's measurements: a grid plan around a fumarole field, values from a fixed pseudo-random sequence. */
function survey(rows: number, cols: number) {
  let x = 2024;
  return computeSurveyPoints('grid', rows, cols, 1, 20, 40.827, 14.139).map((p) => {
    x = (x * 1664525 + 1013904223) >>> 0;
    return { lat: p.lat, lon: p.lon, value: 5 + (x / 2 ** 32) * 80 };
  });
}

const sizes = [
  ['60 measurements', survey(6, 10)],
  ['300 measurements', survey(15, 20)],
] as const;

for (const [name, points] of sizes) {
  describe(`flux surface, ${name}`, () => {
    for (const method of ['idw', 'kriging', 'contour'] as const) {
      bench(`${method}, interactive map (grid 40)`, () => {
        interpolateSurface(points, method, { grid: 40 });
      });
      bench(`${method}, still map (grid 22)`, () => {
        interpolateSurface(points, method, { grid: 22 });
      });
    }
  });
}
