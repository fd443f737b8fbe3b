// The eTrex plan upload the Campaign screen calls, behind a context so tests can supply their own.
import { createContext, useContext } from 'react';
import { uploadPlanToEtrex } from '@/lib/etrex/service';

export type UploadPlanToEtrex = typeof uploadPlanToEtrex;

export interface CampaignServices {
  /** Serves the plan's waypoints to the remembered eTrex; null when the upload failed. */
  uploadPlanToEtrex: UploadPlanToEtrex;
}

export const CampaignServicesContext = createContext<CampaignServices>({ uploadPlanToEtrex });

export function useCampaignServices(): CampaignServices {
  return useContext(CampaignServicesContext);
}
