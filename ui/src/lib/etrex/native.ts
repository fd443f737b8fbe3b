// The host's side of the handheld: pairing, and the host's own sessions for the track download and the plan
// upload. Each pairs the handheld first.
import { hostInvoke, isDesktopHost } from '@/lib/bridge/host';
import { buildEtrexPlan, PLAN_IDLE_MS, PLAN_MAX_MS, type PlanWaypoint } from './plan';

export const NATIVE_DOWNLOAD_IDLE_MS = 20_000;
export const NATIVE_DOWNLOAD_MAX_MS = 120_000;

export interface TrackDownloadResult {
  pointsJson: string;
  lineCount: number;
  skipped: number;
  activeLines: number;
  capabilities: number;
  finished: boolean;
  log: string[];
}

export interface PlanUploadResult {
  served: number;
  diagnostics: string;
  finished: boolean;
  log: string[];
}

export const isNativeDownloadAvailable = () => isDesktopHost();
export const isNativeUploadAvailable = () => isDesktopHost();

/** Pairs the handheld through the host (which may ask the operator for its passkey); fails when pairing fails.
 *  Outside the desktop host there is no pairing to do. */
export async function ensureBonded(deviceId: string): Promise<void> {
  if (!isDesktopHost()) return;
  await hostInvoke('ble_pair', { deviceId });
}

export async function nativeDownloadTracks(
  deviceId: string,
  syncType: number,
  idleMs = NATIVE_DOWNLOAD_IDLE_MS,
  maxMs = NATIVE_DOWNLOAD_MAX_MS,
): Promise<TrackDownloadResult | null> {
  if (!isNativeDownloadAvailable()) return null;
  await ensureBonded(deviceId);
  return hostInvoke<TrackDownloadResult>('etrex_download_tracks', { deviceId, syncType, idleMs, maxMs });
}

export async function nativeUploadPlan(
  deviceId: string,
  points: readonly PlanWaypoint[],
  campaignId: string,
  campaignName: string,
  idleMs = PLAN_IDLE_MS,
  maxMs = PLAN_MAX_MS,
): Promise<PlanUploadResult | null> {
  if (!isNativeUploadAvailable()) return null;
  await ensureBonded(deviceId);
  const planJson = buildEtrexPlan(points, campaignId, campaignName, Math.floor(Date.now() / 1000), idleMs, maxMs);
  return hostInvoke<PlanUploadResult>('etrex_upload_plan', { deviceId, planJson });
}

export async function removeBond(deviceId: string): Promise<boolean> {
  if (!isDesktopHost()) return false;
  try {
    await hostInvoke('ble_remove_bond', { deviceId });
    return true;
  } catch {
    return false;
  }
}
