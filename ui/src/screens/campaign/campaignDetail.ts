// What the Campaign screen derives from a campaign and its acquisitions.
import { isPlanPlaced, pointColor, type FluxMeasurement, type Stats } from '@/lib/campaign';
import { planPoints } from '@/lib/campaign';
import type { Acquisition, Campaign, CampaignStatus } from '@/lib/types';
import type { PlanWaypoint } from '@/lib/etrex/plan';

/** The colour of each acquisition by its id as text: its place in the campaign's list. */
export function acquisitionColors(acquisitions: readonly Pick<Acquisition, 'id'>[]): Map<string, string> {
  const colors = new Map<string, string>();
  acquisitions.forEach((a, i) => {
    if (a.id != null) colors.set(String(a.id), pointColor(i));
  });
  return colors;
}

export function withColors(measurements: readonly FluxMeasurement[], colors: Map<string, string>): FluxMeasurement[] {
  return measurements.map((m) => {
    const color = colors.get(m.id);
    return color ? { ...m, color } : m;
  });
}

/** √(Σ(value − mean)² / count), 0 without values. */
export function populationStdDev(values: readonly number[], stats: Stats | null): number {
  if (!stats || values.length === 0) return 0;
  return Math.sqrt(values.reduce((s, v) => s + (v - stats.mean) ** 2, 0) / values.length);
}

/**
 * The waypoints the eTrex gets: the plan's points named by their labels. None for a free plan, an unplaced one
 * (the handheld would get waypoints off West Africa) or one too large to lay out.
 */
export function planWaypoints(campaign: Pick<Campaign, 'params'>): PlanWaypoint[] {
  if (!isPlanPlaced(campaign.params)) return [];
  return planPoints(campaign.params).map((p) => ({ name: p.label, lat: p.lat, lon: p.lon }));
}

export interface StatusButton {
  labelKey: string;
  icon: string;
  variant: 'primary' | 'tinted';
  next: CampaignStatus;
}

export function statusButtons(status: CampaignStatus): StatusButton[] {
  const complete = (variant: StatusButton['variant']): StatusButton => ({ labelKey: 'campaigns.cta.complete', icon: 'check-circle', variant, next: 'completed' });
  switch (status) {
    case 'draft':
      return [{ labelKey: 'campaigns.cta.start', icon: 'play-circle', variant: 'primary', next: 'active' }];
    case 'active':
      return [{ labelKey: 'campaigns.cta.pause', icon: 'pause-circle', variant: 'tinted', next: 'paused' }, complete('primary')];
    case 'paused':
      return [{ labelKey: 'campaigns.cta.resume', icon: 'play-circle', variant: 'primary', next: 'active' }, complete('tinted')];
    case 'completed':
      return [{ labelKey: 'campaigns.cta.reopen', icon: 'rotate-ccw', variant: 'tinted', next: 'active' }];
    default:
      return [];
  }
}

/** The snackbar after an upload: its key, values and kind. */
export function uploadMessage(answer: { served: number } | null, count: number): { key: string; values: Record<string, number>; kind: 'ok' | 'err' } {
  if (!answer) return { key: 'campaigns.sendToEtrex.failed', values: {}, kind: 'err' };
  if (answer.served >= count) return { key: 'campaigns.sendToEtrex.done', values: { count }, kind: 'ok' };
  return { key: 'campaigns.sendToEtrex.partial', values: { served: answer.served, count }, kind: answer.served > 0 ? 'ok' : 'err' };
}
