import type { AcquisitionSummary } from '../types';
import { setter, type Get, type NamedSet } from './named';
import type { StoreState } from './index';
import type { ArchiveFilters } from './types';

// The Archive's listings and edits each take their place in one order when they are asked, which is the
// order the database answers them in: a listing's answer holds every edit asked before it and none asked
// after it. The list shown is the newest listing shown, for the filters it was asked with, with the edits
// asked after that listing applied over it, in the order they were asked; so an answer drawn late never
// brings back a deleted row nor hides an imported one.

/**
 * A listing of the Archive as it was asked: its place in the order, and the filters shown when it was
 * asked. Its answer is shown only while those filters are still shown and nothing asked later has been
 * shown meanwhile, so a slow answer never replaces a newer one.
 */
export interface ArchiveAsk {
  turn: number;
  filters: ArchiveFilters;
}

/** A change of listed acquisitions that the database has made, with its place in the order it was asked. */
export type ArchiveEdit =
  | { kind: 'delete'; turn: number; ids: readonly number[] }
  | { kind: 'assign'; turn: number; ids: readonly number[]; campaignId: string | null };

/** A listing's answer as it is shown: the base of the list drawn. */
export interface ArchiveListing extends ArchiveAsk {
  list: AcquisitionSummary[];
}

let lastTurn = 0;
/** The next place in the order of the Archive's listings and edits; take it when asking, not when answered. */
export const nextArchiveTurn = () => ++lastTurn;

const sameFilters = (a: ArchiveFilters, b: ArchiveFilters) =>
  a.site === b.site && a.date === b.date && a.campaign === b.campaign;

/** The edit applied to a list of acquisitions listed with `filters`: what the database holds for them after it. */
function applyEdit(list: AcquisitionSummary[], edit: ArchiveEdit, filters: ArchiveFilters): AcquisitionSummary[] {
  const touched = new Set(edit.ids);
  if (edit.kind === 'delete') return list.filter((a) => !touched.has(a.id));
  // An acquisition moved out of the campaign shown is no longer one the listing holds.
  const stillListed = filters.campaign === null || filters.campaign === edit.campaignId;
  return list.flatMap((a) => (!touched.has(a.id) ? [a] : stillListed ? [{ ...a, campaignId: edit.campaignId }] : []));
}

/** The list drawn: the listing with the edits asked after it. */
const drawn = (listing: ArchiveListing, edits: readonly ArchiveEdit[]) =>
  edits.reduce((list, edit) => applyEdit(list, edit, listing.filters), listing.list);

export interface ArchiveSlice {
  archiveFilters: ArchiveFilters;
  archiveAcquisitions: AcquisitionSummary[];
  archiveDays: number[];
  archiveSites: string[];
  archiveSelection: number[];
  archiveLoading: boolean;
  archiveFiltersCollapsed: boolean;
  /** The listing the list is drawn from, and the edits asked after it that have been made, in the order asked. */
  archiveListing: ArchiveListing;
  archiveEdits: ArchiveEdit[];
  /** The turn of the reading of days and sites shown. */
  archiveDaysTurn: number;

  /** Shows the list as given, as the newest listing for the filters shown. */
  setArchiveAcquisitions: (v: AcquisitionSummary[]) => void;
  /** Shows a listing's answer unless it is no longer for the filters shown or something newer is shown. */
  showArchiveListing: (ask: ArchiveAsk, list: AcquisitionSummary[]) => void;
  /** Shows an edit the database has made, in its place among the listings and edits asked. */
  applyArchiveEdit: (edit: ArchiveEdit) => void;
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
    archiveListing: { turn: 0, filters: { site: null, date: null, campaign: null }, list: [] },
    archiveEdits: [],
    archiveDaysTurn: 0,

    setArchiveAcquisitions: (v) =>
      set(
        (s) => ({
          archiveAcquisitions: v,
          archiveListing: { turn: nextArchiveTurn(), filters: s.archiveFilters, list: v },
          archiveEdits: [],
        }),
        'archive/setAcquisitions',
      ),
    showArchiveListing: (ask, list) =>
      set((s) => {
        if (!sameFilters(ask.filters, s.archiveFilters) || ask.turn <= s.archiveListing.turn) return {};
        const listing = { ...ask, list };
        const edits = s.archiveEdits.filter((e) => e.turn > ask.turn);
        return { archiveListing: listing, archiveEdits: edits, archiveAcquisitions: drawn(listing, edits) };
      }, 'archive/showListing'),
    applyArchiveEdit: (edit) =>
      set((s) => {
        // A listing asked after the edit holds it already.
        if (edit.turn <= s.archiveListing.turn) return {};
        const edits = [...s.archiveEdits, edit].sort((a, b) => a.turn - b.turn);
        return { archiveEdits: edits, archiveAcquisitions: drawn(s.archiveListing, edits) };
      }, 'archive/applyEdit'),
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
