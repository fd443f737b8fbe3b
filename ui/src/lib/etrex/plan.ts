// The plan text the host's upload reads: a campaign's points as one collection of waypoints.
import { guidHex, planSeed, stableGuid, waypointSeed } from './identifiers';

export const PLAN_IDLE_MS = 20_000;
export const PLAN_MAX_MS = 300_000;

export interface PlanWaypoint {
  name: string;
  lat: number;
  lon: number;
  ele?: number | null;
}

/** The plan's JSON text, keys in the order the upload expects; every time field is `nowS`. */
export function buildEtrexPlan(
  points: readonly PlanWaypoint[],
  campaignId: string,
  campaignName: string,
  nowS: number,
  idleMs = PLAN_IDLE_MS,
  maxMs = PLAN_MAX_MS,
): string {
  return JSON.stringify({
    collectionName: campaignName,
    collectionGuid: guidHex(stableGuid(planSeed(campaignId))),
    nowS,
    idleMs,
    maxMs,
    waypoints: points.map((p) => ({
      guid: guidHex(stableGuid(waypointSeed(campaignId, p.name, p.lat, p.lon))),
      name: p.name,
      lat: p.lat,
      lon: p.lon,
      ele: p.ele ?? null,
      createdS: nowS,
      modifiedS: nowS,
    })),
  });
}
