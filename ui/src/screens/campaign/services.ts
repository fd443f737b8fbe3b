// The eTrex plan upload the Campaign screen calls, behind a context so tests can supply their own.
import { createContext, useContext } from 'react';
import type { ScanResult } from '@/lib/store';

export interface PlanWaypoint {
  name: string;
  lat: number;
  lon: number;
}

export interface PlanUploadAnswer {
  served: number;
  finished: boolean;
}

/** Serves the plan's waypoints to the remembered eTrex; null when the upload failed. */
export type UploadPlanToEtrex = (
  device: ScanResult,
  points: readonly PlanWaypoint[],
  campaignId: string,
  campaignName: string,
) => Promise<PlanUploadAnswer | null>;

export interface CampaignServices {
  /**
   * The eTrex service's plan upload, or null where this build has none: the interface's eTrex service is not
   * part of it yet, and without it the screen offers no Send plan.
   */
  uploadPlanToEtrex: UploadPlanToEtrex | null;
}

export const CampaignServicesContext = createContext<CampaignServices>({ uploadPlanToEtrex: null });

export function useCampaignServices(): CampaignServices {
  return useContext(CampaignServicesContext);
}
