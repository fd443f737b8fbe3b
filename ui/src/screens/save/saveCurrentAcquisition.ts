// Saving the acquisition shown in the dialog: one fresh read of the store, one stored record.
import { ArchiveUnreadableError, NotStoredError, saveAcquisition } from '@/lib/db';
import { autoGeotagAcquisition } from '@/lib/etrex/service';
import type { SoilTempTexts } from '@/lib/soilTemp';
import { useStore } from '@/lib/store';
import type { Acquisition } from '@/lib/types';
import { buildAcquisitionRecord } from './buildAcquisitionRecord';

export interface SaveTexts {
  soilTemp: SoilTempTexts;
  /** Shown as an error snackbar when the save failed. */
  saveError: string;
  /** Shown when the remembered handheld's track geotagged the new record. */
  etrexApplied: string;
  /** Shown instead when the save ran but its image could not be stored (and was undone). */
  notStored: string;
  /** Shown instead when the archive could not be read, so nothing can be saved into it. */
  unreadable: string;
}

function failureText(error: unknown, texts: SaveTexts): string {
  if (error instanceof ArchiveUnreadableError) return texts.unreadable;
  if (error instanceof NotStoredError) return texts.notStored;
  return texts.saveError;
}

/**
 * Stores the record and marks the acquisition saved; resolves with the stored record, or with null after a
 * failure (reported to the operator, the dialog's fields untouched).
 */
export async function saveCurrentAcquisition(texts: SaveTexts): Promise<Acquisition | null> {
  const source = useStore.getState();
  const record = buildAcquisitionRecord(source, texts.soilTemp);
  let id: number;
  try {
    id = await saveAcquisition(record);
  } catch (error) {
    console.error('saveAcquisition failed:', error);
    useStore.getState().showSnackbar(failureText(error, texts), 'err');
    return null;
  }
  const store = useStore.getState();
  // Marked saved first: the record is stored, whatever the campaign reload below does. Only what the record
  // holds: samples recorded while it was being stored are a new acquisition, not lost in the saved one.
  store.setSaveModalDone(source);
  // Geotagging from the handheld runs on its own; the save does not wait for it.
  void autoGeotagAcquisition(id, texts.etrexApplied);
  if (record.campaignId !== null) {
    await store
      .loadCampaignAcquisitions()
      .catch((error: unknown) => console.warn('[save] reloading the campaign acquisitions failed:', error));
  }
  return { ...record, id };
}
