// Campaigns seeded for the map tests and benches: each campaign's acquisitions on its plan's grid, as plain
// records (the backup's form), with nothing of a browser in them, so that a database image can be built from
// them in Node as well.

export interface SeedCampaign {
  id: string;
  name: string;
  status?: 'draft' | 'active' | 'paused' | 'completed';
  startDate?: number;
  centerLat: number;
  centerLon: number;
  rows?: number;
  cols?: number;
}

const MAP_STREAM = { id: '53a4', name: 'CO2', unit: 'ppm', kind: 'flux' };

/** The grid spacing of the seeded plans, m. */
const SPACING_M = 20;

/**
 * Each campaign's `perCampaign` acquisitions at its plan's grid positions (spacing 20 m), with CO₂ fluxes rising
 * across the plan, and `seriesLength` samples of four streams each.
 */
export function seedAcquisitions(campaigns: SeedCampaign[], perCampaign: number, seriesLength = 2) {
  return campaigns.flatMap((c, ci) =>
    Array.from({ length: perCampaign }, (_, k) => {
      const cols = c.cols ?? 5;
      const row = Math.floor(k / cols);
      const col = k % cols;
      const lat = c.centerLat - (row * SPACING_M) / 111111;
      const lon = c.centerLon + (col * SPACING_M) / (111111 * Math.cos((c.centerLat * Math.PI) / 180));
      const series = Array.from({ length: seriesLength }, (_, t) => ({ t, v: 420 + t * (1 + k / 10) }));
      return {
        timestamp: Date.UTC(2026, 2, 5, 8, 0, 0) + ci * 86_400_000 + k * 600_000,
        site: c.name,
        samplingPoint: `${String.fromCharCode(65 + row)}${col + 1}`,
        note: '',
        latitude: lat,
        longitude: lon,
        elevation: 10,
        deviceName: 'TARN-01',
        acHeight: 0.1,
        dimensions: [MAP_STREAM, { id: '53b0', name: 'P', unit: 'hPa', kind: 'rec' }, { id: '53b1', name: 'T', unit: '°C', kind: 'rec' }, { id: '53b2', name: 'RH', unit: '%', kind: 'rec' }],
        data: { '53a4': series, '53b0': series, '53b1': series, '53b2': series },
        gpsPoints: [],
        regressions: { '53a4': { slope: 1 + (k % 7) / 3 + row / 2, intercept: 420, r2: 0.99, numPoints: seriesLength } },
        rangeStart: { '53a4': 0 },
        rangeEnd: { '53a4': seriesLength - 1 },
        acTemperatures: [20],
        acPressures: [1013],
        geoStats: null,
        campaignId: c.id,
        etrexFix: null,
      };
    }),
  );
}

/** The campaigns' own records, each a grid plan around its centre. */
export function seedCampaignRecords(campaigns: SeedCampaign[]) {
  return campaigns.map((c, i) => ({
    id: c.id,
    name: c.name,
    operator: '',
    site: c.name,
    notes: '',
    startDate: c.startDate ?? Date.UTC(2026, 2, 5) + i,
    endDate: null,
    status: c.status ?? 'draft',
    params: { pattern: 'grid', rows: c.rows ?? 3, cols: c.cols ?? 5, pointCount: 8, spacing: SPACING_M, orientation: 0, minPerPoint: 8, centerLat: c.centerLat, centerLon: c.centerLon },
    points: [],
  }));
}

/** What the map benches seed: campaigns, acquisitions of each, samples of each acquisition's streams. */
export interface MapBenchSeed {
  campaigns: SeedCampaign[];
  perCampaign: number;
  seriesLength: number;
}

/** The Campaign screen's bench: one campaign of 300 measurements. */
export const CAMPAIGN_SCREEN_SEED: MapBenchSeed = {
  campaigns: [{ id: 'big', name: 'Solfatara', centerLat: 40.827, centerLon: 14.139, rows: 15, cols: 20 }],
  perCampaign: 300,
  seriesLength: 300,
};

/** The Campaigns list's bench: 50 campaigns of 20 acquisitions. */
export const CAMPAIGN_LIST_SEED: MapBenchSeed = {
  campaigns: Array.from({ length: 50 }, (_, i) => ({ id: `c${i}`, name: `Campaign ${i}`, centerLat: 40 + i / 100, centerLon: 14 })),
  perCampaign: 20,
  seriesLength: 2,
};

/**
 * The area the surface of a seeded campaign covers (its acquisitions' grid, widened by a quarter of its span on
 * each side as the surface is), for a bare map of the same view.
 */
export function seededArea(c: SeedCampaign, perCampaign: number): { minLat: number; maxLat: number; minLon: number; maxLon: number } {
  const cols = c.cols ?? 5;
  const rows = Math.ceil(perCampaign / cols);
  const dLat = ((rows - 1) * SPACING_M) / 111111;
  const dLon = ((cols - 1) * SPACING_M) / (111111 * Math.cos((c.centerLat * Math.PI) / 180));
  return { minLat: c.centerLat - dLat - dLat / 4, maxLat: c.centerLat + dLat / 4, minLon: c.centerLon - dLon / 4, maxLon: c.centerLon + dLon + dLon / 4 };
}

/** Cells per side of the Campaign screen's surface. */
const SURFACE_GRID = 40;

/**
 * Overlays of the Campaign screen's size for a bare map over a seeded campaign's area: every cell of its 40 × 40
 * grid (the screen leaves out cells far from every measurement, so this is at most what it draws), coloured across
 * the area at the surface's opacity, and a point at each acquisition.
 */
export function seededOverlays(c: SeedCampaign, perCampaign: number): { cells: object; points: object } {
  const area = seededArea(c, perCampaign);
  const w = (area.maxLon - area.minLon) / SURFACE_GRID;
  const h = (area.maxLat - area.minLat) / SURFACE_GRID;
  const cells = [];
  for (let col = 0; col < SURFACE_GRID; col++) {
    for (let row = 0; row < SURFACE_GRID; row++) {
      const west = area.minLon + col * w;
      const south = area.minLat + row * h;
      cells.push({
        type: 'Feature',
        properties: { color: `hsl(${Math.round((240 * (col + row)) / (2 * SURFACE_GRID))}, 90%, 50%)`, opacity: 0.6 },
        geometry: { type: 'Polygon', coordinates: [[[west, south], [west + w, south], [west + w, south + h], [west, south + h], [west, south]]] },
      });
    }
  }
  const points = seedAcquisitions([c], perCampaign).map((a) => ({
    type: 'Feature',
    properties: { color: '#d7301f' },
    geometry: { type: 'Point', coordinates: [a.longitude, a.latitude] },
  }));
  return { cells: { type: 'FeatureCollection', features: cells }, points: { type: 'FeatureCollection', features: points } };
}
