import type { Acquisition, Campaign, CampaignParams, Dimension, Regression } from '@/lib/types';

export function acquisition(over: Partial<Acquisition> = {}): Acquisition {
  return {
    id: 1,
    timestamp: Date.UTC(2024, 4, 2, 9, 30),
    site: 'Solfatara',
    samplingPoint: '',
    note: '',
    latitude: 40.8,
    longitude: 14.1,
    elevation: 90,
    deviceName: 'TARN-01',
    acHeight: 0.068421,
    dimensions: [],
    data: {},
    gpsPoints: [],
    regressions: {},
    rangeStart: {},
    rangeEnd: {},
    acTemperatures: [],
    acPressures: [],
    geoStats: null,
    campaignId: 'c1',
    etrexFix: null,
    ...over,
  };
}

export const dim = (id: string, kind: Dimension['kind'], name = id, unit = 'ppm'): Dimension => ({ id, name, unit, kind });

export const slope = (s: number): Regression => ({ slope: s, intercept: 400, r2: 0.99, numPoints: 60 });

export function params(over: Partial<CampaignParams> = {}): CampaignParams {
  return {
    pattern: 'grid',
    rows: 2,
    cols: 2,
    pointCount: 8,
    spacing: 10,
    orientation: 0,
    minPerPoint: 8,
    centerLat: 45,
    centerLon: 7,
    ...over,
  };
}

export function campaign(over: Partial<CampaignParams> = {}): Campaign {
  return {
    id: 'c1',
    name: 'Spring survey',
    operator: 'R. Ferro',
    site: 'Solfatara',
    notes: '',
    startDate: Date.UTC(2024, 4, 1),
    endDate: null,
    status: 'active',
    params: params(over),
    points: [],
  };
}
