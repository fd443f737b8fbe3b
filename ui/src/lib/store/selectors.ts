import type { Campaign } from '../types';
import type { StoreState } from './index';
import type { SensorModeName } from './types';

/** Sensor power may be switched only while the instrument is paused or streaming live data. */
export function canControlSensors(mode: SensorModeName): boolean {
  return mode === 'paused' || mode === 'liveData';
}

/** Samples were recorded and not saved yet. */
export function selectHasUnsavedAcquisition(s: Pick<StoreState, 'acquisitionSaved' | 'acquisitionSeries'>): boolean {
  return !s.acquisitionSaved && Object.values(s.acquisitionSeries).some((series) => series.length > 0);
}

/**
 * Seconds since the acquisition's time origin: when it entered "acquiring", else when its record began. A
 * duration, so measured on the monotonic clock (`now` is a `performance.now()` reading): a time sync setting the
 * time of day back must not run the samples' times backwards.
 */
export function sampleElapsedSec(
  s: Pick<StoreState, 'acquireStartMonoMs' | 'acquisitionStartMonoMs'>,
  now = performance.now(),
): number {
  return (now - (s.acquireStartMonoMs ?? s.acquisitionStartMonoMs)) / 1000;
}

/** The active campaign with the latest start date (the first listed on a tie), or null. */
export function activeCampaign(campaigns: readonly Campaign[]): Campaign | null {
  let best: Campaign | null = null;
  for (const c of campaigns) {
    if (c.status === 'active' && (best === null || c.startDate > best.startDate)) best = c;
  }
  return best;
}
