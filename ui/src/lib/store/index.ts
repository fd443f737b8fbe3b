// The central store: seven slices merged in order, every change named, two keys persisted.
import { create, type StateCreator } from 'zustand';
import { createJSONStorage, persist } from 'zustand/middleware';
import * as db from '../db';
import { createAcquisitionSlice, type AcquisitionSlice } from './acquisitionSlice';
import { createArchiveSlice, type ArchiveSlice } from './archiveSlice';
import { createCampaignsSlice, type CampaignRepositories, type CampaignsSlice } from './campaignsSlice';
import { createConnectionSlice, type ConnectionSlice } from './connectionSlice';
import { createInstrumentSlice, type InstrumentSlice } from './instrumentSlice';
import { createLiveChartSlice, type LiveChartSlice } from './liveChartSlice';
import { changedOnlyStorage } from './changedOnlyStorage';
import { recordAction, type NamedSet } from './named';
import { createReviewSlice, type ReviewSlice } from './reviewSlice';

export type StoreState = ConnectionSlice &
  InstrumentSlice &
  AcquisitionSlice &
  LiveChartSlice &
  ArchiveSlice &
  ReviewSlice &
  CampaignsSlice;

export const STORE_STORAGE_KEY = 'sluice-store';

type Persisted = Pick<StoreState, 'recentDevices' | 'maintenanceAuthorized'>;

const defaultRepositories: CampaignRepositories = {
  listCampaigns: db.listCampaigns,
  // The campaigns' acquisitions only, without samples and positions: the campaign views read neither.
  listAcquisitions: db.listCampaignAcquisitions,
  saveCampaign: db.saveCampaign,
  patchCampaign: db.patchCampaign,
  updateCampaignStatus: db.updateCampaignStatus,
  deleteCampaignWithAssignments: db.deleteCampaignWithAssignments,
  deleteCampaignWithAcquisitions: db.deleteCampaignWithAcquisitions,
};

/** Builds a store; the application uses one, tests build their own with recording repositories. */
export function createAppStore(repositories: CampaignRepositories = defaultRepositories) {
  const slices: StateCreator<StoreState, [], []> = (rawSet, get) => {
    const set: NamedSet<StoreState> = (patch, name) => {
      rawSet(patch as Parameters<typeof rawSet>[0]);
      recordAction(name);
    };
    return {
      ...createConnectionSlice(set, get),
      ...createInstrumentSlice(set, get),
      ...createAcquisitionSlice(set, get),
      ...createLiveChartSlice(set, get),
      ...createArchiveSlice(set, get),
      ...createReviewSlice(set, get),
      ...createCampaignsSlice(set, get, () => repositories),
    };
  };
  const json = createJSONStorage<Persisted>(() => localStorage);
  return create<StoreState>()(
    persist(slices as StateCreator<StoreState, [['zustand/persist', unknown]], []>, {
      name: STORE_STORAGE_KEY,
      version: 0,
      storage: json && changedOnlyStorage(json),
      partialize: (s): Persisted => ({ recentDevices: s.recentDevices, maintenanceAuthorized: s.maintenanceAuthorized }),
      // Only the two persisted keys are taken from storage; anything else stored there is ignored.
      merge: (stored, current) => {
        const p = (stored ?? {}) as Partial<Persisted>;
        return {
          ...current,
          ...(Array.isArray(p.recentDevices) ? { recentDevices: p.recentDevices } : {}),
          ...(typeof p.maintenanceAuthorized === 'boolean' ? { maintenanceAuthorized: p.maintenanceAuthorized } : {}),
        };
      },
    }),
  );
}

export const useStore = createAppStore();

export * from './types';
export * from './selectors';
export { getActionLog, clearActionLog } from './named';
export { AC_SENSOR_IDS, DEFAULT_CHAMBER_HC } from './instrumentSlice';
export { MFC_FLOW_DIM, MFC_BADFLOW_THRESHOLD, roundSampleTime } from './acquisitionSlice';
export type { CampaignRepositories } from './campaignsSlice';
export type { RecalcApplied } from './reviewSlice';
