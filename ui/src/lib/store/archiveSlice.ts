import type { AcquisitionSummary } from '../types';
import { setter, type Get, type NamedSet } from './named';
import type { StoreState } from './index';
import type { ArchiveFilters } from './types';

export interface ArchiveSlice {
  archiveFilters: ArchiveFilters;
  archiveAcquisitions: AcquisitionSummary[];
  archiveDays: number[];
  archiveSites: string[];
  archiveSelection: number[];
  archiveLoading: boolean;
  archiveFiltersCollapsed: boolean;

  setArchiveAcquisitions: (v: AcquisitionSummary[]) => void;
  setArchiveDays: (v: number[]) => void;
  setArchiveSites: (v: string[]) => void;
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

    setArchiveAcquisitions: setter(set, 'archiveAcquisitions', 'archive/setAcquisitions'),
    setArchiveDays: setter(set, 'archiveDays', 'archive/setDays'),
    setArchiveSites: setter(set, 'archiveSites', 'archive/setSites'),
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
