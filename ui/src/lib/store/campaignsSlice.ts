import type { AcquisitionSummary, Campaign, CampaignStatus, StreamId } from '../types';
import { textKeyed, withKey, withoutKey } from '../keyed/textKeyed';
import { setter, type Get, type NamedSet } from './named';
import type { StoreState } from './index';

export type CampaignMapStyle = 'terrain' | 'streets' | 'satellite';
// The Campaign screen offers a third method, contour, beside the two listed for the store; none is persisted.
export type CampaignSurface = 'idw' | 'kriging' | 'contour';

/** The repository operations the campaign actions write through; the store changes only after they succeed. */
export interface CampaignRepositories {
  listCampaigns(): Promise<Campaign[]>;
  /** The campaigns' acquisitions without their samples and positions (`listCampaignAcquisitions`). */
  listAcquisitions(): Promise<AcquisitionSummary[]>;
  saveCampaign(campaign: Campaign): Promise<void>;
  patchCampaign(id: string, patch: Partial<Campaign>): Promise<void>;
  /** Sets status and end date; activating pauses every other active campaign. One transaction; gives the paused ids. */
  updateCampaignStatus(id: string, status: CampaignStatus, endDate: number | null): Promise<string[]>;
  /** Clears the campaign from its acquisitions and deletes it, in one transaction. */
  deleteCampaignWithAssignments(id: string): Promise<void>;
  /** Deletes the listed acquisitions of the campaign, unassigns its others and deletes it, in one transaction. */
  deleteCampaignWithAcquisitions(id: string, acquisitionIds: readonly number[]): Promise<void>;
}

export interface CampaignsSlice {
  campaigns: Campaign[];
  campaignsLoaded: boolean;
  /** By campaign id (an imported file's own text): a map without a prototype. */
  campaignAcquisitions: Record<string, AcquisitionSummary[]>;
  campaignParam: Record<string, StreamId>;
  campaignMapStyle: CampaignMapStyle;
  campaignShowPoints: boolean;
  campaignSurface: CampaignSurface;

  setCampaignMapStyle: (v: CampaignMapStyle) => void;
  setCampaignShowPoints: (v: boolean) => void;
  setCampaignSurface: (v: CampaignSurface) => void;
  loadCampaigns: () => Promise<void>;
  loadCampaignAcquisitions: () => Promise<void>;
  addCampaign: (campaign: Omit<Campaign, 'id'>) => Promise<string>;
  updateCampaign: (id: string, patch: Partial<Campaign>) => Promise<void>;
  setCampaignStatus: (id: string, status: CampaignStatus) => Promise<void>;
  deleteCampaign: (id: string) => Promise<void>;
  deleteCampaignWithAcquisitions: (id: string, acquisitionIds: readonly number[]) => Promise<void>;
  setCampaignParam: (campaignId: string, streamId: StreamId) => void;
}

export function newCampaignId(now = Date.now()): string {
  return `campaign-${now}-${Math.random().toString(36).slice(2, 7)}`;
}

/** The store without the campaign and its acquisitions' entry. */
function withoutCampaign(s: StoreState, id: string): Pick<CampaignsSlice, 'campaigns' | 'campaignAcquisitions'> {
  return { campaigns: s.campaigns.filter((c) => c.id !== id), campaignAcquisitions: withoutKey(s.campaignAcquisitions, id) };
}

/**
 * The list just loaded, with the entries of the list before it that have not changed kept as they were, and
 * that whole list when nothing has: a screen opened again, which loads them anew, redraws only what changed.
 */
function keepUnchanged<T extends { id: string | number }>(before: readonly T[] | undefined, loaded: T[]): T[] {
  if (!before) return loaded;
  const previous = new Map(before.map((e) => [e.id, e]));
  const kept = loaded.map((e) => {
    const old = previous.get(e.id);
    return old && JSON.stringify(old) === JSON.stringify(e) ? old : e;
  });
  return kept.length === before.length && kept.every((e, i) => e === before[i]) ? (before as T[]) : kept;
}

export function createCampaignsSlice(
  set: NamedSet<StoreState>,
  get: Get<StoreState>,
  repos: () => CampaignRepositories,
): CampaignsSlice {
  return {
    campaigns: [],
    campaignsLoaded: false,
    campaignAcquisitions: textKeyed(),
    campaignParam: textKeyed(),
    campaignMapStyle: 'terrain',
    campaignShowPoints: true,
    campaignSurface: 'idw',

    setCampaignMapStyle: setter(set, 'campaignMapStyle', 'campaigns/setMapStyle'),
    setCampaignShowPoints: setter(set, 'campaignShowPoints', 'campaigns/setShowPoints'),
    setCampaignSurface: setter(set, 'campaignSurface', 'campaigns/setSurface'),

    loadCampaigns: async () => {
      const campaigns = keepUnchanged(get().campaigns, await repos().listCampaigns());
      set({ campaigns, campaignsLoaded: true }, 'campaigns/loaded');
    },

    loadCampaignAcquisitions: async () => {
      const all = await repos().listAcquisitions();
      const grouped = textKeyed<AcquisitionSummary[]>();
      for (const a of all) {
        if (a.campaignId) (grouped[a.campaignId] ??= []).push(a);
      }
      const before = get().campaignAcquisitions;
      for (const id of Object.keys(grouped)) grouped[id] = keepUnchanged(before[id], grouped[id]!);
      set({ campaignAcquisitions: grouped }, 'campaigns/acquisitionsLoaded');
    },

    addCampaign: async (campaign) => {
      const created: Campaign = { ...campaign, id: newCampaignId() };
      await repos().saveCampaign(created);
      set((s) => ({ campaigns: [created, ...s.campaigns] }), 'campaigns/add');
      return created.id;
    },

    updateCampaign: async (id, patch) => {
      await repos().patchCampaign(id, patch);
      set((s) => ({ campaigns: s.campaigns.map((c) => (c.id === id ? { ...c, ...patch } : c)) }), 'campaigns/update');
    },

    setCampaignStatus: async (id, status) => {
      const endDate = status === 'completed' ? Date.now() : null;
      const paused = new Set(await repos().updateCampaignStatus(id, status, endDate));
      set(
        (s) => ({
          campaigns: s.campaigns.map((c) => {
            if (c.id === id) return { ...c, status, endDate };
            return paused.has(c.id) ? { ...c, status: 'paused' as const } : c;
          }),
        }),
        'campaigns/setStatus',
      );
    },

    deleteCampaign: async (id) => {
      await repos().deleteCampaignWithAssignments(id);
      set((s) => withoutCampaign(s, id), 'campaigns/delete');
    },

    deleteCampaignWithAcquisitions: async (id, acquisitionIds) => {
      await repos().deleteCampaignWithAcquisitions(id, acquisitionIds);
      set((s) => withoutCampaign(s, id), 'campaigns/deleteWithAcquisitions');
    },

    setCampaignParam: (campaignId, streamId) =>
      set((s) => ({ campaignParam: withKey(s.campaignParam, campaignId, streamId) }), 'campaigns/setParam'),
  };
}
