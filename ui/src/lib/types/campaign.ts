export type CampaignStatus = 'draft' | 'active' | 'paused' | 'completed';

export type PlanPattern = 'grid' | 'transect' | 'radial' | 'random' | 'free';

/** The plan settings a campaign keeps; its points are regenerated from them. A centre of 0, 0 is not placed yet. */
export interface CampaignParams {
  pattern: PlanPattern;
  rows: number;
  cols: number;
  pointCount: number;
  /** metres */
  spacing: number;
  /** degrees clockwise from north, 0 to 359 */
  orientation: number;
  /** planned minutes per point, for the duration estimate */
  minPerPoint: number;
  centerLat: number;
  centerLon: number;
}

/** One planned sampling point; its label is its identity. */
export interface PlanPoint {
  lat: number;
  lon: number;
  label: string;
}

export interface Campaign {
  id: string;
  name: string;
  operator: string;
  site: string;
  notes: string;
  /** ms since the Unix epoch */
  startDate: number;
  endDate: number | null;
  status: CampaignStatus;
  params: CampaignParams;
  points: PlanPoint[];
}
