// What the Archive screen does, apart from drawing: reading the lists and acting on a selection. Every action
// reports its outcome through the snackbar and leaves the list as it was when it fails.
import * as db from '@/lib/db';
import {
  BackupTooLargeError,
  buildXlsxBundle,
  defaultXlsxName,
  exportAcquisitions,
  importBackupFile,
  ImportOutOfMemoryError,
  InvalidBackupError,
  saveBinaryFile,
  UncarriedRecordError,
  utcDate,
  type UncarriedRecord,
  xlsxLabels,
} from '@/lib/export';
import { nextTurn } from '@/lib/nextTurn';
import { useSettingsStore } from '@/lib/settings';
import { useStore, type ArchiveFilters } from '@/lib/store';
import { nextArchiveTurn, type ArchiveAsk } from '@/lib/store/archiveSlice';
import { dayLabel, selectedInOrder, timeLabel } from './sections';

type T = (key: string, options?: Record<string, unknown>) => string;
/** False once the screen that asked has gone (or asked again): its answer is then dropped. */
export type IsCurrent = () => boolean;

export function filterOf(f: ArchiveFilters): db.AcquisitionFilter | undefined {
  if (f.site === null && f.date === null && f.campaign === null) return undefined;
  return { site: f.site, date: f.date, campaignId: f.campaign };
}

// Every listing takes its turn when it is asked: the store shows its answer only if nothing newer is shown by
// then, and, for the acquisitions, only while the filters it was asked with are still the ones shown.

export async function loadDaysAndSites(isCurrent: IsCurrent): Promise<void> {
  const turn = nextArchiveTurn();
  const [days, sites] = await Promise.all([db.listDays(), db.listSites()]);
  if (isCurrent()) useStore.getState().showArchiveDaysAndSites(turn, days, sites);
}

/** Lists the acquisitions with the current filters; `mark` shows the loading state meanwhile. */
export async function loadAcquisitions(isCurrent: IsCurrent, mark = true): Promise<void> {
  const s = useStore.getState();
  const ask: ArchiveAsk = { turn: nextArchiveTurn(), filters: s.archiveFilters };
  if (mark) s.setArchiveLoading(true);
  try {
    const list = await db.listAcquisitionSummaries(filterOf(ask.filters));
    // Reading a long answer and drawing it are two tasks, so the page can answer input in between.
    await nextTurn();
    if (isCurrent()) useStore.getState().showArchiveListing(ask, list);
  } finally {
    if (mark && isCurrent()) useStore.getState().setArchiveLoading(false);
  }
}

export const defaultExportName = (now = Date.now()) => `sluice-export-${utcDate(now)}`;

const selection = () => {
  const s = useStore.getState();
  return selectedInOrder(s.archiveAcquisitions, s.archiveSelection);
};

/** The selection's whole records, samples included, read when a file is made of them. */
const selectedRecords = () => db.getAcquisitions(selection().map((a) => a.id));

/** The download dialog's proposed name: for one acquisition it holds the time of its last sample. */
export async function defaultDownloadName(): Promise<string> {
  return defaultXlsxName(await selectedRecords());
}

const report = (context: string) => (error: unknown) => console.error(`[archive] ${context} failed:`, error);

/** Names the record a backup could not carry as the list shows it: site · sampling point, day and time. */
function uncarriedText(record: UncarriedRecord, t: T): string {
  if ('campaign' in record) return t('archive.exportCampaignUncarried', { name: record.campaign.name });
  const { site, samplingPoint, timestamp } = record.acquisition;
  const language = useSettingsStore.getState().language;
  return t('archive.exportAcquisitionUncarried', {
    name: `${site} · ${samplingPoint}`,
    day: dayLabel(timestamp, language),
    time: timeLabel(timestamp, language),
  });
}

/** Exports the selection as one backup file; `limit` is the most bytes of records one file may hold. */
export async function exportSelection(typedName: string, t: T, limit?: number): Promise<void> {
  const name = typedName.trim() || defaultExportName();
  const { showSnackbar } = useStore.getState();
  try {
    // Read from the database record by record as the file is written: a season's samples are not held at once.
    await exportAcquisitions(selection(), name, limit);
    showSnackbar(t('archive.downloadSaved', { name: `${name}.sluicedb` }), 'ok');
  } catch (error) {
    report('export')(error);
    if (error instanceof BackupTooLargeError) {
      showSnackbar(t('archive.exportTooLarge', { size: Math.floor(error.limit / (1024 * 1024)) }), 'err');
    } else if (error instanceof UncarriedRecordError) {
      showSnackbar(uncarriedText(error.record, t), 'err');
    } else {
      showSnackbar(t('archive.exportError'), 'err');
    }
  }
}

export async function downloadSelection(typedName: string, t: T): Promise<void> {
  const { showSnackbar } = useStore.getState();
  try {
    const chosen = await selectedRecords();
    const name = typedName.trim() || defaultXlsxName(chosen);
    const bundle = await buildXlsxBundle(chosen, xlsxLabels(t), useSettingsStore.getState().fluxUnit);
    if (!bundle) {
      showSnackbar(t('archive.downloadEmpty'), 'info');
      return;
    }
    const fileName = `${name}.${bundle.extension}`;
    await saveBinaryFile(bundle.base64, fileName, bundle.mime);
    showSnackbar(t('archive.downloadSaved', { name: fileName }), 'ok');
  } catch (error) {
    report('download')(error);
    showSnackbar(t('archive.downloadError'), 'err');
  }
}

export async function importBackup(t: T, isCurrent: IsCurrent): Promise<void> {
  const s = useStore.getState();
  try {
    const stored = await importBackupFile();
    if (stored.acquisitions > 0) s.showSnackbar(t('archive.importSuccess', { count: stored.acquisitions }), 'ok');
    // A backup may bring campaigns, with or without acquisitions: their names label the rows and the pickers.
    const reloads: Promise<void>[] = [];
    if (stored.acquisitions > 0) reloads.push(loadAcquisitions(isCurrent, false), loadDaysAndSites(isCurrent));
    if (stored.acquisitions > 0 || stored.campaigns > 0) reloads.push(s.loadCampaigns(), s.loadCampaignAcquisitions());
    await Promise.all(reloads).catch(report('reload after import'));
  } catch (error) {
    report('import')(error);
    s.showSnackbar(t(importFailureText(error)), 'err');
  }
}

/**
 * What the operator is told of a failed import. Only a file that is not a backup is blamed on the file: a
 * failure of this computer (memory, storage, the archive itself) says so, so that a good backup is kept.
 */
function importFailureText(error: unknown): string {
  if (error instanceof InvalidBackupError) return 'archive.importError';
  if (error instanceof ImportOutOfMemoryError) return 'archive.importOutOfMemory';
  if (error instanceof db.NotStoredError) return 'archive.importNotStored';
  if (error instanceof db.ArchiveUnreadableError) return 'archive.readFailed';
  return 'archive.importError';
}

// An edit takes its turn as it is asked, like a listing: the listings asked before it do not hold it, those
// asked after it do. Once made, it is shown over whatever listing is shown by then.

export async function deleteSelection(t: T, isCurrent: IsCurrent): Promise<void> {
  const ids = selection().map((a) => a.id);
  const s = useStore.getState();
  const turn = nextArchiveTurn();
  try {
    await db.bulkDeleteAcquisitions(ids);
  } catch (error) {
    report('delete')(error);
    s.showSnackbar(t('archive.deleteError'), 'err');
    return;
  }
  const now = useStore.getState();
  now.applyArchiveEdit({ kind: 'delete', turn, ids });
  now.clearArchiveSelection();
  await loadDaysAndSites(isCurrent).catch(report('reload after delete'));
}

export async function assignSelection(campaignId: string | null, t: T): Promise<void> {
  const ids = selection().map((a) => a.id);
  const s = useStore.getState();
  const turn = nextArchiveTurn();
  try {
    await db.assignAcquisitionsToCampaign(ids, campaignId);
  } catch (error) {
    report('assign')(error);
    s.showSnackbar(t('live.saveModal.saveError'), 'err');
    return;
  }
  const now = useStore.getState();
  now.applyArchiveEdit({ kind: 'assign', turn, ids, campaignId });
  now.clearArchiveSelection();
  await now.loadCampaignAcquisitions().catch(report('reload of campaign acquisitions'));
}
