// Loading, saving and campaign assignment of the acquisition under review.
import { assignAcquisitionsToCampaign, getAcquisition, updateAcquisition } from '@/lib/db';
import { useStore } from '@/lib/store';
import type { Acquisition } from '@/lib/types';

type Translate = (key: string) => string;

/**
 * Empties the review before another record is opened, so nothing of the previous record (its data, its
 * unsaved changes, its chart windows) can be shown or saved under the new id. The view choices stay; the
 * record that arrives keeps the selected streams it has.
 */
export function clearReviewForNewRecord(): void {
  const s = useStore.getState();
  const keep = {
    mode: s.reviewChartMode,
    viewMode: s.reviewChartViewMode,
    tableView: s.reviewChartTableView,
    soloId: s.reviewChartSoloId,
    multiIds: s.reviewChartMultiIds,
  };
  s.resetReview();
  s.setReviewChartMode(keep.mode);
  s.setReviewChartViewMode(keep.viewMode);
  s.setReviewChartTableView(keep.tableView);
  s.setReviewChartSoloId(keep.soloId);
  s.setReviewChartMultiIds(keep.multiIds);
}

/** Puts a loaded record into the review with its saved ranges as the chart windows. */
export function showReviewRecord(a: Acquisition): void {
  const s = useStore.getState();
  s.setReviewAcquisition(a);
  for (const id of Object.keys(a.rangeStart ?? {})) {
    const start = a.rangeStart[id] ?? null;
    const end = a.rangeEnd?.[id] ?? null;
    if (start !== null || end !== null) s.setReviewChartIntegForStream(id, start, end);
  }
}

/**
 * Opens record `id`; `isCurrent` says whether the screen still shows that id when the read answers, so a late
 * answer for an id left behind is dropped.
 */
export async function loadReviewRecord(id: number, isCurrent: () => boolean): Promise<'shown' | 'missing' | 'stale'> {
  clearReviewForNewRecord();
  let record: Acquisition | null;
  try {
    record = await getAcquisition(id);
  } catch (error) {
    console.error('getAcquisition failed:', error);
    return isCurrent() ? 'missing' : 'stale';
  }
  if (!isCurrent()) return 'stale';
  if (!record || record.id !== id) return 'missing';
  showReviewRecord(record);
  return 'shown';
}

/** Writes the record under review under its own id. */
export async function saveReviewChanges(t: Translate): Promise<void> {
  const s = useStore.getState();
  const record = s.reviewAcquisition;
  if (!record) return;
  try {
    await updateAcquisition(record.id, record);
  } catch (error) {
    console.error('updateAcquisition failed:', error);
    s.showSnackbar(t('archive.exportError'), 'err');
    return;
  }
  // Changes made while the write was under way (or another record opened meanwhile) stay unsaved.
  if (useStore.getState().reviewAcquisition === record) useStore.getState().clearReviewChanges();
  s.showSnackbar(t('review.saved'), 'ok');
}

/** Assigns the record under review to a campaign (or none), at once and apart from the unsaved changes. */
export async function assignReviewCampaign(campaignId: string | null, t: Translate): Promise<void> {
  const s = useStore.getState();
  const record = s.reviewAcquisition;
  if (!record) return;
  try {
    await assignAcquisitionsToCampaign([record.id], campaignId);
  } catch (error) {
    console.error('assignAcquisitionsToCampaign failed:', error);
    s.showSnackbar(t('archive.exportError'), 'err');
    return;
  }
  if (useStore.getState().reviewAcquisition?.id === record.id) useStore.getState().setReviewCampaign(campaignId);
  // The assignment is stored: it is reported so even when the campaign statistics cannot be refreshed now.
  s.showSnackbar(t('review.campaignAssigned'), 'ok');
  await useStore
    .getState()
    .loadCampaignAcquisitions()
    .catch((error: unknown) => console.warn('[review] reloading the campaign acquisitions failed:', error));
}
