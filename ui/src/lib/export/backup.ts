// Backup files (".sluicedb"): a ZIP holding "data.json", the acquisitions without their ids, and, when any
// exist, "campaigns.json", the campaigns those acquisitions belong to.
import { strToU8, zipSync } from 'fflate';
import { getDb, insertAcquisition, listCampaigns, writeCampaign } from '@/lib/db';
import type { Acquisition, Campaign, NewAcquisition } from '@/lib/types';
import { InvalidBackupError, readBackupAcquisition, readBackupCampaign } from './backupRecords';
import { offerDownload, readFileBytes } from './files';
import { readZipTexts, ZipReadError } from './zipEntries';

export const BACKUP_EXTENSION = '.sluicedb';
export const BACKUP_CONTENT_TYPE = 'application/octet-stream';
export const DATA_ENTRY = 'data.json';
export const CAMPAIGNS_ENTRY = 'campaigns.json';
const FALLBACK_NAME = 'sluice-export';

/**
 * The most bytes the two entries of a backup may inflate to, together: 256 MiB, a season of several hundred
 * long acquisitions. Checked on the sizes the archive declares before anything is inflated; an entry that
 * inflates past its declared size is refused as it does.
 */
export const MAX_BACKUP_INFLATED_BYTES = 256 * 1024 * 1024;

/** The campaigns that at least one of the acquisitions belongs to, in the order of `campaigns`. */
export function relatedCampaigns(acquisitions: readonly Acquisition[], campaigns: readonly Campaign[]): Campaign[] {
  const ids = new Set(acquisitions.map((a) => a.campaignId).filter((id): id is string => !!id));
  return campaigns.filter((c) => ids.has(c.id));
}

/** An acquisition as the backup carries it: every field except `id`, nullable ones written as null. */
function backupRecord({ id: _id, ...rest }: Acquisition): Omit<Acquisition, 'id'> {
  return { ...rest, geoStats: rest.geoStats ?? null, campaignId: rest.campaignId ?? null, etrexFix: rest.etrexFix ?? null };
}

export function buildZipBytes(acquisitions: readonly Acquisition[], campaigns: readonly Campaign[]): Uint8Array {
  const files: Record<string, Uint8Array> = { [DATA_ENTRY]: strToU8(JSON.stringify(acquisitions.map(backupRecord))) };
  if (campaigns.length > 0) files[CAMPAIGNS_ENTRY] = strToU8(JSON.stringify(campaigns));
  return zipSync(files, { level: 6 });
}

export async function buildBackupBytes(acquisitions: readonly Acquisition[]): Promise<Uint8Array> {
  return buildZipBytes(acquisitions, relatedCampaigns(acquisitions, await listCampaigns()));
}

/** Builds the backup of the acquisitions and offers it as a download named `name` + ".sluicedb". */
export async function exportAcquisitions(acquisitions: readonly Acquisition[], name?: string): Promise<void> {
  const bytes = await buildBackupBytes(acquisitions);
  offerDownload(bytes, `${name || FALLBACK_NAME}${BACKUP_EXTENSION}`, BACKUP_CONTENT_TYPE);
}

export interface BackupContent {
  acquisitions: NewAcquisition[];
  campaigns: Campaign[];
}

function parseEntry(entries: ReadonlyMap<string, string>, name: string): unknown[] {
  let value: unknown;
  try {
    value = JSON.parse(entries.get(name)!);
  } catch {
    throw new InvalidBackupError(`${name} is not valid JSON`);
  }
  if (!Array.isArray(value)) throw new InvalidBackupError(`${name} is not a list`);
  return value;
}

/** The two known entries, inflated and checked; anything else in the archive is left packed. */
function readEntries(bytes: Uint8Array, cap: number): Map<string, string> {
  try {
    return readZipTexts(bytes, [DATA_ENTRY, CAMPAIGNS_ENTRY], cap);
  } catch (error) {
    if (error instanceof ZipReadError) throw new InvalidBackupError(error.reason);
    throw error;
  }
}

/** Reads and checks a backup file whole; throws `InvalidBackupError` for anything that is not one. */
export function readBackup(bytes: Uint8Array, cap = MAX_BACKUP_INFLATED_BYTES): BackupContent {
  const entries = readEntries(bytes, cap);
  if (!entries.has(DATA_ENTRY)) throw new InvalidBackupError(`${DATA_ENTRY} is missing`);
  const campaigns = entries.has(CAMPAIGNS_ENTRY)
    ? parseEntry(entries, CAMPAIGNS_ENTRY).map((c, i) => readBackupCampaign(c, `${CAMPAIGNS_ENTRY}[${i}]`))
    : [];
  // The campaigns' text is no longer needed while the larger list of acquisitions is parsed.
  entries.delete(CAMPAIGNS_ENTRY);
  const acquisitions = parseEntry(entries, DATA_ENTRY).map((a, i) => readBackupAcquisition(a, `${DATA_ENTRY}[${i}]`));
  return { acquisitions, campaigns };
}

/** What an import stored. */
export interface ImportCounts {
  acquisitions: number;
  campaigns: number;
}

/**
 * Stores a checked backup in one transaction: its campaigns (inserted, or replacing those with the same id),
 * then its acquisitions, each with a new id and its campaign link kept. A failure leaves the database as it was.
 */
export async function storeBackup({ acquisitions, campaigns }: BackupContent): Promise<ImportCounts> {
  const counts = { acquisitions: acquisitions.length, campaigns: campaigns.length };
  if (acquisitions.length === 0 && campaigns.length === 0) return counts;
  const db = await getDb();
  await db.withTransactionAsync(async (tx) => {
    for (const c of campaigns) await writeCampaign(tx, c);
    for (const a of acquisitions) await insertAcquisition(tx, a);
  });
  return counts;
}

/** Lets the operator pick a backup file and imports it; gives what it stored (nothing when cancelled). */
export async function importBackupFile(): Promise<ImportCounts> {
  const bytes = await readFileBytes(BACKUP_EXTENSION);
  if (bytes === null) return { acquisitions: 0, campaigns: 0 };
  return storeBackup(readBackup(bytes));
}

/** Lets the operator pick a backup file and imports it; gives the number of acquisitions imported (0 if cancelled). */
export async function importAcquisitions(): Promise<number> {
  return (await importBackupFile()).acquisitions;
}
