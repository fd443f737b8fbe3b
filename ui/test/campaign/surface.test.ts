import { describe, expect, it } from 'vitest';
import { contourBand, DEFAULT_SURFACE_OPTIONS, fluxRamp, interpolateSurface, type SurfaceCell } from '@/lib/campaign';

const LOW_END = '#3a4fd0';

/** The (west, south) corner of a cell. */
const corner = (cell: SurfaceCell) => cell.geometry.coordinates[0][0];

function expectRing(cell: SurfaceCell, west: number, south: number, east: number, north: number) {
  const ring = cell.geometry.coordinates[0];
  const expected = [[west, south], [east, south], [east, north], [west, north], [west, south]];
  expect(ring).toHaveLength(5);
  ring.forEach(([lon, lat], i) => {
    expect(lon).toBeCloseTo(expected[i][0], 12);
    expect(lat).toBeCloseTo(expected[i][1], 12);
  });
}

describe('interpolateSurface', () => {
  it('has no cells and no area without measurements', () => {
    expect(interpolateSurface([], 'idw')).toEqual({ features: [], bbox: null });
    expect(interpolateSurface([], 'kriging', { grid: 40 })).toEqual({ features: [], bbox: null });
  });

  // Two points on the equator (k = cos 0 = 1), area ±0.0015° around 0, 0, a 2 × 2 grid of 0.0015° cells.
  // South-west cell centre (−0.00075, −0.00075): d² = 1.25e-7 to the low point and 6.125e-6 to the high one,
  // so the estimate is 10 × 0.125 / 6.25 = 0.2 (t = 0.02). F² = (0.32 × 0.003√2)² = 1.8432e-6, p = 1 − 1.25e-7 / F²,
  // opacity 0.6 p² = 0.52. The two other cells lie 3.125e-6 from both points, beyond the fade distance.
  describe('on a 2 × 2 grid worked out by hand', () => {
    const points = [
      { lat: -0.001, lon: -0.001, value: 0 },
      { lat: 0.001, lon: 0.001, value: 10 },
    ];

    it.each([
      ['idw', '#3957d0', '#e15b31'],
      ['contour', '#3571d2', '#e57a38'],
      ['kriging', '#3957d0', '#e15b31'],
    ] as const)('%s gives the two cells near the points, west column first', (method, southWest, northEast) => {
      const { features, bbox } = interpolateSurface(points, method, { grid: 2 });
      expect(bbox!.minLat).toBeCloseTo(-0.0015, 12);
      expect(bbox!.maxLat).toBeCloseTo(0.0015, 12);
      expect(bbox!.minLon).toBeCloseTo(-0.0015, 12);
      expect(bbox!.maxLon).toBeCloseTo(0.0015, 12);
      expect(features).toHaveLength(2);
      expect(features.map((f) => f.properties)).toEqual([
        { color: southWest, opacity: 0.52 },
        { color: northEast, opacity: 0.52 },
      ]);
      expectRing(features[0], -0.0015, -0.0015, 0, 0);
      expectRing(features[1], 0, 0, 0.0015, 0.0015);
      expect(features.every((f) => f.type === 'Feature' && f.geometry.type === 'Polygon')).toBe(true);
    });

    it('weights by the given power of the distance', () => {
      // Power 3: the far point weighs (0.25 / 1.75)³ = 1/343 of the near one, t = 1/344 and 343/344.
      const { features } = interpolateSurface(points, 'idw', { grid: 2, power: 3 });
      expect(features.map((f) => f.properties.color)).toEqual(['#3a50d0', '#e0522f']);
    });

    it('scales the opacity by baseOpacity', () => {
      const { features } = interpolateSurface(points, 'idw', { grid: 2, baseOpacity: 1 });
      // 0.868965 = p² from above
      expect(features.map((f) => f.properties.opacity)).toEqual([0.87, 0.87]);
    });
  });

  // One point on the equator: the area is the point ± 0.25 × 0.001°, cut into 3 × 3 cells of 1/6000°.
  // F² = 0.1024 × 2 × 0.0005² = 5.12e-8. The middle cell sits on the point (p = 1); the edge cells are 1/6000°
  // away (p = 1 − 2.778e-8 / 5.12e-8, opacity 0.13); the corner cells, √2/6000° away, are beyond F.
  describe('of one point', () => {
    const { features, bbox } = interpolateSurface([{ lat: 0, lon: 10, value: 42 }], 'idw', { grid: 3 });

    it('covers the point ± a quarter of 0.001°', () => {
      expect(bbox!.minLat).toBeCloseTo(-0.00025, 12);
      expect(bbox!.maxLat).toBeCloseTo(0.00025, 12);
      expect(bbox!.minLon).toBeCloseTo(9.99975, 12);
      expect(bbox!.maxLon).toBeCloseTo(10.00025, 12);
    });

    it('draws the point cell at baseOpacity and fades to nothing at the corners, all in the low-end colour', () => {
      const cells = features.map((f) => {
        const [west, south] = corner(f);
        return [Math.round((west - 9.99975) * 6000), Math.round((south + 0.00025) * 6000), f.properties.opacity];
      });
      expect(cells).toEqual([
        [0, 1, 0.13],
        [1, 0, 0.13],
        [1, 1, 0.6],
        [1, 2, 0.13],
        [2, 1, 0.13],
      ]);
      expect(features.every((f) => f.properties.color === LOW_END)).toBe(true);
    });
  });

  // Three points on the equator at x = 0, 1, 2 thousandths of a degree (values 0, 0, 3): the area runs from
  // −0.0005 to 0.0025, a 5 × 5 grid puts a cell centre at 0.0016, 0. Solved by hand, kriging estimates
  // 3 × 19180/33156 there (t = 0.5785, "#87c94d"); inverse distances 1/2.56, 1/0.36 and 1/0.16 give
  // t = 0.6636 ("#bbcb4c"). The nearest point is 0.0004 away: p = 1 − 1.6e-7 / 9.472e-7, opacity 0.41.
  it.each([
    ['kriging', '#87c94d'],
    ['idw', '#bbcb4c'],
  ] as const)('%s shades a cell between the points as solved by hand', (method, color) => {
    const points = [0, 0.001, 0.002].map((dx, i) => ({ lat: 0, lon: 10 + dx, value: i === 2 ? 3 : 0 }));
    const { features } = interpolateSurface(points, method, { grid: 5 });
    const cell = features.find((f) => {
      const [west, south] = corner(f);
      return Math.abs(west - 10.0013) < 1e-9 && Math.abs(south + 0.00005) < 1e-9;
    });
    expect(cell?.properties).toEqual({ color, opacity: 0.41 });
  });

  it('draws kriging over equal values as the constant mean, in the low-end colour', () => {
    const points = [
      { lat: 40.8, lon: 14.1, value: 3.5 },
      { lat: 40.801, lon: 14.102, value: 3.5 },
      { lat: 40.8025, lon: 14.1005, value: 3.5 },
    ];
    const { features } = interpolateSurface(points, 'kriging');
    expect(features.length).toBeGreaterThan(0);
    expect(new Set(features.map((f) => f.properties.color))).toEqual(new Set([LOW_END]));
  });

  it('gives kriging over two points exactly the inverse-distance surface', () => {
    const points = [
      { lat: 40.8, lon: 14.1, value: 1 },
      { lat: 40.803, lon: 14.104, value: 9 },
    ];
    expect(interpolateSurface(points, 'kriging', { grid: 12 })).toEqual(interpolateSurface(points, 'idw', { grid: 12 }));
  });

  it('falls back to inverse distances when the kriging system is singular', () => {
    const points = [
      { lat: 40.8, lon: 14.1, value: 1 },
      { lat: 40.8, lon: 14.1, value: 4 },
      { lat: 40.802, lon: 14.103, value: 9 },
    ];
    expect(interpolateSurface(points, 'kriging', { grid: 10 })).toEqual(interpolateSurface(points, 'idw', { grid: 10 }));
  });

  describe('over a scattered survey', () => {
    // Along a diagonal, so that the far corners of the area lie beyond the fade distance.
    const survey = [
      { lat: 40.827, lon: 14.139, value: 12.5 },
      { lat: 40.8274, lon: 14.1396, value: 48 },
      { lat: 40.8281, lon: 14.1401, value: 3.1 },
      { lat: 40.8286, lon: 14.1409, value: 20 },
      { lat: 40.8293, lon: 14.1414, value: 7.7 },
      { lat: 40.8299, lon: 14.1421, value: 31 },
    ];

    it.each(['idw', 'kriging', 'contour'] as const)('%s leaves out every cell at or beyond the fade distance', (method) => {
      const { features, bbox } = interpolateSurface(survey, method, { grid: 30 });
      const { minLat, maxLat, minLon, maxLon } = bbox!;
      const k = Math.cos(((minLat + maxLat) / 2) * (Math.PI / 180));
      const fade = 0.32 * Math.hypot((maxLon - minLon) * k, maxLat - minLat);
      const cellW = (maxLon - minLon) / 30;
      const cellH = (maxLat - minLat) / 30;
      const drawn = new Set(features.map((f) => corner(f).join()));
      expect(features.length).toBeGreaterThan(30);
      let beyond = 0;
      for (let col = 0; col < 30; col++) {
        for (let row = 0; row < 30; row++) {
          const lon = minLon + (col + 0.5) * cellW;
          const lat = minLat + (row + 0.5) * cellH;
          const nearest = Math.min(...survey.map((p) => Math.hypot((lon - p.lon) * k, lat - p.lat)));
          if (nearest < fade) continue;
          beyond++;
          expect(drawn.has([minLon + col * cellW, minLat + row * cellH].join())).toBe(false);
        }
      }
      expect(beyond).toBeGreaterThan(0);
      for (const f of features) {
        expect(f.properties.opacity).toBeGreaterThanOrEqual(0.02);
        expect(f.properties.opacity).toBeLessThanOrEqual(DEFAULT_SURFACE_OPTIONS.baseOpacity);
        expect(f.properties.color).toMatch(/^#[0-9a-f]{6}$/);
      }
    });

    it('lists the cells column by column from the west, each from the south', () => {
      const { features } = interpolateSurface(survey, 'idw');
      for (let i = 1; i < features.length; i++) {
        const [w0, s0] = corner(features[i - 1]);
        const [w1, s1] = corner(features[i]);
        expect(w1 > w0 || (w1 === w0 && s1 > s0)).toBe(true);
      }
    });

    it("uses only the middle colours of the contour method's six bands", () => {
      const bands = [1, 3, 5, 7, 9, 11].map((n) => fluxRamp(n / 12));
      const { features } = interpolateSurface(survey, 'contour');
      const colors = new Set(features.map((f) => f.properties.color));
      expect(colors.size).toBeGreaterThan(2);
      for (const c of colors) expect(bands).toContain(c);
    });

    it('does not change its measurements', () => {
      const copy = structuredClone(survey);
      interpolateSurface(survey, 'kriging');
      expect(survey).toEqual(copy);
    });
  });
});

describe('contourBand', () => {
  it.each([
    [0, 6, 1 / 12],
    [0.1, 6, 1 / 12],
    [0.2, 6, 3 / 12],
    [0.5, 6, 7 / 12],
    [0.999, 6, 11 / 12],
    [1, 6, 11 / 12],
    [0.3, 3, 1 / 6],
    [1, 1, 0.5],
  ])('puts %s of %s levels into the band centred on %s', (t, levels, expected) => {
    expect(contourBand(t, levels)).toBeCloseTo(expected, 12);
  });
});
