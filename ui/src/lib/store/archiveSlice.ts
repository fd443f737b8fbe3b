import type { AcquisitionSummary } from '../types';
import { setter, type Get, type NamedSet } from './named';
import type { StoreState } from './index';
import type { ArchiveFilters } from './types';

/**
 * A listing of the Archive as it was asked: its place among the listings and edits of the Archive, and the
 * filters shown when it was asked. Its answer is shown only while those filters are still shown and nothing
 * asked later has been shown meanwhile, so a slow answer never replaces a newer one.
 */
export interface ArchiveAsk {
  turn: number;
  filters: ArchiveFilters;
}

let lastTurn = 0;
/** The next place in the order of the Archive's listings and edits. */
export const nextArchiveTurn = () => ++lastTurn;

const sameFilters = (a: ArchiveFilters, b: ArchiveFilters) =>
  a.site === b.site && a.date === b.date && a.campaign === b.campaign;

export interface ArchiveSlice {
  archiveFilters: ArchiveFilters;
  archiveAcquisitions: AcquisitionSummary[];
  archiveDays: number[];
  archiveSites: string[];
  archiveSelection: number[];
  archiveLoading: boolean;
  archiveFiltersCollapsed: boolean;
  /** The turns whose answer (or edit) the list and the days and sites show. */
  archiveListTurn: number;
  archiveDaysTurn: number;

  /** An edit of the shown list (a delete, an assignment): what was asked before it is older than the list. */
  setArchiveAcquisitions: (v: AcquisitionSummary[]) => void;
  /** Shows a listing's answer unless it is no longer for the filters shown or something newer is shown. */
  showArchiveListing: (ask: ArchiveAsk, list: AcquisitionSummary[]) => void;
  /** Shows the days and sites read at `turn` unless a reading asked later is shown already. */
  showArchiveDaysAndSites: (turn: number, days: number[], sites: string[]) => void;
  setArchiveLoading: (v: boolean) => void;
  toggleArchiveFiltersCollapsed: () => void;
  setArchiveFilters: (patch: Partial<ArchiveFilters>) => void;
  toggleArchiveSelection: (id: number) => void;
  toggleArchiveGroupSelection: (ids: number[]) => void;
  clearArchiveSelection: () => void;
  removeFromArchiveSelection: (ids: number[]) => void;
}

export function createArchiveSlice(set: NamedSet<StoreState>, _get: Get<StoreState>): ArchiveSlice {
  return {
    archiveFilters: { site: null, date: null, campaign: null },
    archiveAcquisitions: [],
    archiveDays: [],
    archiveSites: [],
    archiveSelection: [],
    archiveLoading: false,
    archiveFiltersCollapsed: false,
    archiveListTurn: 0,
    archiveDaysTurn: 0,

    setArchiveAcquisitions: (v) =>
      set({ archiveAcquisitions: v, archiveListTurn: nextArchiveTurn() }, 'archive/setAcquisitions'),
    showArchiveListing: ({ turn, filters }, list) =>
      set(
        (s) =>
          sameFilters(filters, s.archiveFilters) && turn > s.archiveListTurn
            ? { archiveAcquisitions: list, archiveListTurn: turn }
            : {},
        'archive/showListing',
      ),
    showArchiveDaysAndSites: (turn, days, sites) =>
      set(
        (s) => (turn > s.archiveDaysTurn ? { archiveDays: days, archiveSites: sites, archiveDaysTurn: turn } : {}),
        'archive/showDaysAndSites',
      ),
    setArchiveLoading: setter(set, 'archiveLoading', 'archive/setLoading'),
    toggleArchiveFiltersCollapsed: () =>
      set((s) => ({ archiveFiltersCollapsed: !s.archiveFiltersCollapsed }), 'archive/toggleFiltersCollapsed'),
    setArchiveFilters: (patch) =>
      set((s) => ({ archiveFilters: { ...s.archiveFilters, ...patch }, archiveSelection: [] }), 'archive/setFilters'),
    toggleArchiveSelection: (id) =>
      set(
        (s) => ({
          archiveSelection: s.archiveSelection.includes(id)
            ? s.archiveSelection.filter((x) => x !== id)
            : [...s.archiveSelection, id],
        }),
        'archive/toggleSelection',
      ),
    toggleArchiveGroupSelection: (ids) =>
      set((s) => {
        const allSelected = ids.every((id) => s.archiveSelection.includes(id));
        return {
          archiveSelection: allSelected
            ? s.archiveSelection.filter((x) => !ids.includes(x))
            : [...s.archiveSelection, ...ids.filter((id) => !s.archiveSelection.includes(id))],
        };
      }, 'archive/toggleGroupSelection'),
    clearArchiveSelection: () => set({ archiveSelection: [] }, 'archive/clearSelection'),
    removeFromArchiveSelection: (ids) =>
      set((s) => ({ archiveSelection: s.archiveSelection.filter((x) => !ids.includes(x)) }), 'archive/removeFromSelection'),
  };
}
