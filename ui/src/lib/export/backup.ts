// Backup files (".sluicedb"): a ZIP holding "data.json", the acquisitions without their ids, and, when any
// exist, "campaigns.json", the campaigns those acquisitions belong to. Both ways go record by record: a
// season's backup is larger than one string may be, so no whole entry is ever held as text or as objects.
import { strToU8, Zip, ZipDeflate } from 'fflate';
import { concatAll } from '@/lib/bytes/concat';
import { getAcquisition, getDb, insertAcquisition, listCampaigns, writeCampaign } from '@/lib/db';
import type { Acquisition, Campaign, NewAcquisition } from '@/lib/types';
import { InvalidBackupError, readBackupAcquisition, readBackupCampaign } from './backupRecords';
import { offerDownload, readFileBytes } from './files';
import { JsonListError, JsonListSplitter } from './jsonList';
import { entryText, findZipEntries, ZipReadError, type ZipEntry } from './zipEntries';

export const BACKUP_EXTENSION = '.sluicedb';
export const BACKUP_CONTENT_TYPE = 'application/octet-stream';
export const DATA_ENTRY = 'data.json';
export const CAMPAIGNS_ENTRY = 'campaigns.json';
const FALLBACK_NAME = 'sluice-export';
const MiB = 1024 * 1024;

/**
 * The most bytes the two entries of a backup may hold, together: 512 MiB, more than a heavy season (1000
 * acquisitions of 8 streams × 1800 samples, 441 MiB). What bounds it is the database the records become: an
 * import of 512 MiB into a fresh profile peaks at about 1.8 GiB resident (the database, its image and the
 * stored copy), while the import itself holds the packed file and one record. Import checks it on the sizes
 * the archive declares before anything is inflated (an entry that inflates past its declared size is refused
 * as it does); Export refuses a selection past it before offering any file, so every file it writes imports back.
 */
export const MAX_BACKUP_INFLATED_BYTES = 512 * MiB;

/** The selection would not fit one importable backup: more than `limit` bytes of records. */
export class BackupTooLargeError extends Error {
  constructor(readonly limit: number) {
    super(`the backup would hold more than ${limit} bytes`);
    this.name = 'BackupTooLargeError';
  }
}

/** What names a record the backup could not carry: an acquisition by its place and time, a campaign by its name. */
export type UncarriedRecord =
  | { acquisition: Pick<Acquisition, 'site' | 'samplingPoint' | 'timestamp'> }
  | { campaign: Pick<Campaign, 'id' | 'name'> };

/**
 * A stored record holds a value the backup's import refuses (`reason` says which, for the console): a file
 * holding it would not import, so none is written.
 */
export class UncarriedRecordError extends Error {
  constructor(
    readonly record: UncarriedRecord,
    readonly reason: string,
  ) {
    super(`a stored record cannot be carried by a backup: ${reason}`);
    this.name = 'UncarriedRecordError';
  }
}

/** The record's text, read back as the import reads it: a record the import would refuse stops the export here. */
function carried(text: string, where: string, read: (value: unknown, where: string) => unknown, record: UncarriedRecord): string {
  try {
    read(JSON.parse(text), where);
  } catch (error) {
    if (error instanceof InvalidBackupError) throw new UncarriedRecordError(record, error.reason);
    throw error;
  }
  return text;
}

/** The campaigns that at least one of the acquisitions belongs to, in the order of `campaigns`. */
export function relatedCampaigns(acquisitions: Iterable<Pick<Acquisition, 'campaignId'>>, campaigns: readonly Campaign[]): Campaign[] {
  const ids = new Set<string>();
  for (const a of acquisitions) if (a.campaignId) ids.add(a.campaignId);
  return campaigns.filter((c) => ids.has(c.id));
}

/** An acquisition as the backup carries it: every field except `id`, nullable ones written as null. */
function backupRecord({ id: _id, ...rest }: Acquisition): Omit<Acquisition, 'id'> {
  return { ...rest, geoStats: rest.geoStats ?? null, campaignId: rest.campaignId ?? null, etrexFix: rest.etrexFix ?? null };
}

/**
 * Writes a backup one acquisition at a time: each record's text is deflated as it is added and only the
 * packed bytes are kept. Throws `BackupTooLargeError` as soon as the entries pass `limit` bytes, and
 * `UncarriedRecordError` for a record (acquisition or campaign) that the import would refuse.
 */
class BackupWriter {
  private readonly parts: Uint8Array[] = [];
  private readonly zip = new Zip((error, chunk) => {
    if (error) throw error;
    this.parts.push(chunk);
  });
  private readonly data = new ZipDeflate(DATA_ENTRY, { level: 6 });
  /** The campaign link of every acquisition added. */
  readonly linked: Array<Pick<Acquisition, 'campaignId'>> = [];
  private written = 0;

  constructor(private readonly limit: number) {
    this.zip.add(this.data);
  }

  private write(entry: ZipDeflate, text: string, last = false): void {
    const bytes = strToU8(text);
    this.written += bytes.length;
    if (this.written > this.limit) throw new BackupTooLargeError(this.limit);
    entry.push(bytes, last);
  }

  add(a: Acquisition): void {
    const where = `${DATA_ENTRY}[${this.linked.length}]`;
    const text = carried(JSON.stringify(backupRecord(a)), where, readBackupAcquisition, {
      acquisition: { site: a.site, samplingPoint: a.samplingPoint, timestamp: a.timestamp },
    });
    this.write(this.data, (this.linked.length === 0 ? '[' : ',') + text);
    this.linked.push({ campaignId: a.campaignId });
  }

  /** Closes the list, adds the campaigns (when there are any) and gives the file's bytes in pieces. */
  finish(campaigns: readonly Campaign[]): Uint8Array[] {
    const texts = campaigns.map((c, i) => carried(JSON.stringify(c), `${CAMPAIGNS_ENTRY}[${i}]`, readBackupCampaign, { campaign: { id: c.id, name: c.name } }));
    this.write(this.data, this.linked.length === 0 ? '[]' : ']', true);
    if (texts.length > 0) {
      const entry = new ZipDeflate(CAMPAIGNS_ENTRY, { level: 6 });
      this.zip.add(entry);
      this.write(entry, `[${texts.join(',')}]`, true);
    }
    this.zip.end();
    return this.parts;
  }
}

export function buildZipBytes(
  acquisitions: readonly Acquisition[],
  campaigns: readonly Campaign[],
  limit = MAX_BACKUP_INFLATED_BYTES,
): Uint8Array {
  const writer = new BackupWriter(limit);
  for (const a of acquisitions) writer.add(a);
  return concatAll(writer.finish(campaigns));
}

export async function buildBackupBytes(acquisitions: readonly Acquisition[], limit = MAX_BACKUP_INFLATED_BYTES): Promise<Uint8Array> {
  return buildZipBytes(acquisitions, relatedCampaigns(acquisitions, await listCampaigns()), limit);
}

/**
 * The backup of the stored acquisitions with these ids, in this order, read from the database one at a time
 * (the next read runs while a record is packed). Ids without a row are left out. Rejects with
 * `BackupTooLargeError` when the records would not fit one importable file, and with `UncarriedRecordError`
 * when one of them, or of their campaigns, would not import.
 */
export async function buildBackupFile(ids: readonly number[], limit = MAX_BACKUP_INFLATED_BYTES): Promise<Blob> {
  const writer = new BackupWriter(limit);
  let next = ids.length > 0 ? getAcquisition(ids[0]) : null;
  for (let i = 0; next; i++) {
    const record = await next;
    next = i + 1 < ids.length ? getAcquisition(ids[i + 1]) : null;
    if (record) {
      try {
        writer.add(record);
      } catch (error) {
        next?.catch(() => undefined); // the read ahead is no longer wanted
        throw error;
      }
    }
  }
  const parts = writer.finish(relatedCampaigns(writer.linked, await listCampaigns()));
  return new Blob(parts as BlobPart[], { type: BACKUP_CONTENT_TYPE });
}

/**
 * Builds the backup of the stored acquisitions and offers it as a download named `name` + ".sluicedb". A
 * selection too large for one importable file rejects with `BackupTooLargeError`, one holding a record the
 * import would refuse with `UncarriedRecordError`, before anything is offered.
 */
export async function exportAcquisitions(
  acquisitions: ReadonlyArray<Pick<Acquisition, 'id'>>,
  name?: string,
  limit = MAX_BACKUP_INFLATED_BYTES,
): Promise<void> {
  const file = await buildBackupFile(acquisitions.map((a) => a.id), limit);
  offerDownload(file, `${name || FALLBACK_NAME}${BACKUP_EXTENSION}`, BACKUP_CONTENT_TYPE);
}

export interface BackupContent {
  acquisitions: NewAcquisition[];
  campaigns: Campaign[];
}

/** The two known entries, found and checked; anything else in the archive is left packed. */
function backupEntries(bytes: Uint8Array, cap: number): { data: ZipEntry; campaigns: ZipEntry | undefined } {
  let entries: Map<string, ZipEntry>;
  try {
    entries = findZipEntries(bytes, [DATA_ENTRY, CAMPAIGNS_ENTRY], cap);
  } catch (error) {
    if (error instanceof ZipReadError) throw new InvalidBackupError(error.reason);
    throw error;
  }
  const data = entries.get(DATA_ENTRY);
  if (!data) throw new InvalidBackupError(`${DATA_ENTRY} is missing`);
  return { data, campaigns: entries.get(CAMPAIGNS_ENTRY) };
}

/**
 * The records of one entry's list, each parsed and checked as soon as its text is complete. A damaged entry
 * or list throws `InvalidBackupError`, at the latest when the last record has been taken.
 */
function* entryRecords<T>(entry: ZipEntry | undefined, read: (value: unknown, where: string) => T): Generator<T, void, undefined> {
  if (!entry) return;
  const list = new JsonListSplitter();
  let index = 0;
  try {
    for (const text of entryText(entry)) {
      for (const element of list.push(text)) {
        const where = `${entry.name}[${index++}]`;
        let value: unknown;
        try {
          value = JSON.parse(element);
        } catch (error) {
          if (error instanceof SyntaxError) throw new InvalidBackupError(`${where} is not valid JSON`);
          throw error;
        }
        yield read(value, where);
      }
    }
    list.end();
  } catch (error) {
    if (error instanceof ZipReadError) throw new InvalidBackupError(error.reason);
    if (error instanceof JsonListError) throw new InvalidBackupError(`${entry.name} ${error.reason}`);
    throw error;
  }
}

/** Reads and checks a backup file whole, records and all; throws `InvalidBackupError` for anything that is not one. */
export function readBackup(bytes: Uint8Array, cap = MAX_BACKUP_INFLATED_BYTES): BackupContent {
  const entries = backupEntries(bytes, cap);
  const campaigns = [...entryRecords(entries.campaigns, readBackupCampaign)];
  return { acquisitions: [...entryRecords(entries.data, readBackupAcquisition)], campaigns };
}

/** What an import stored. */
export interface ImportCounts {
  acquisitions: number;
  campaigns: number;
}

/**
 * Stores checked records in one transaction: the campaigns (inserted, or replacing those with the same id),
 * then the acquisitions, each with a new id and its campaign link kept. The records are taken one at a time
 * as the transaction needs them; whatever fails, while reading or writing, leaves the database as it was.
 * Records that hold nothing touch nothing.
 */
async function storeRecords(campaigns: Iterable<Campaign>, acquisitions: Iterable<NewAcquisition>): Promise<ImportCounts> {
  const campaignList = campaigns[Symbol.iterator]();
  const acquisitionList = acquisitions[Symbol.iterator]();
  let campaign = campaignList.next();
  let acquisition = campaign.done ? acquisitionList.next() : null;
  if (campaign.done && acquisition?.done) return { acquisitions: 0, campaigns: 0 };
  const counts = { acquisitions: 0, campaigns: 0 };
  const db = await getDb();
  await db.withTransactionAsync(async (tx) => {
    for (; !campaign.done; campaign = campaignList.next()) {
      await writeCampaign(tx, campaign.value);
      counts.campaigns++;
    }
    for (acquisition ??= acquisitionList.next(); !acquisition.done; acquisition = acquisitionList.next()) {
      await insertAcquisition(tx, acquisition.value);
      counts.acquisitions++;
    }
  });
  return counts;
}

/**
 * The import could not be done on this computer: memory ran out while the file was read, inflated or stored.
 * The file is not at fault, and nothing was changed (the records are stored in one transaction, undone).
 */
export class ImportOutOfMemoryError extends Error {
  constructor(cause: unknown) {
    super('the import ran out of memory', { cause });
    this.name = 'ImportOutOfMemoryError';
  }
}

/**
 * How the engines say that memory ran out: a JavaScript allocation that failed ("Array buffer allocation
 * failed", "Out of memory"), SQLite's own heap ("out of memory"), the WebAssembly memory that could not grow
 * ("Cannot enlarge memory", "Aborted(OOM)", or an access past its end).
 */
const OUT_OF_MEMORY = /out of memory|allocation failed|cannot enlarge memory|memory access out of bounds|\bOOM\b/i;

/**
 * Whether a failure, or any failure it was caused by, says that memory ran out. Causes that crossed from the
 * database worker arrive as text. A refusal of the file is never one, whatever the file's own texts say.
 */
function isOutOfMemory(failure: unknown, depth = 0): boolean {
  if (depth > 8 || failure instanceof InvalidBackupError) return false;
  if (typeof failure === 'string') return OUT_OF_MEMORY.test(failure);
  if (!(failure instanceof Error)) return false;
  if (OUT_OF_MEMORY.test(`${failure.name}: ${failure.message}`)) return true;
  const inner = failure instanceof AggregateError ? [...failure.errors, failure.cause] : [failure.cause];
  return inner.some((cause) => isOutOfMemory(cause, depth + 1));
}

/** A failure of the import as it is passed on: one for want of memory as `ImportOutOfMemoryError`. */
const importFailure = (failure: unknown) => (isOutOfMemory(failure) ? new ImportOutOfMemoryError(failure) : failure);

/** Stores a backup read whole (`readBackup`). */
export function storeBackup({ acquisitions, campaigns }: BackupContent): Promise<ImportCounts> {
  return storeRecords(campaigns, acquisitions);
}

/**
 * Imports a backup file record by record: its campaigns, then its acquisitions, each checked as it is read and
 * written in the one transaction, so that only the packed file and one record are held at a time. A file that
 * is not a sound backup, or whose entries declare more than `cap` bytes, rejects with `InvalidBackupError`;
 * memory that runs out on the way rejects with `ImportOutOfMemoryError`; either way nothing is changed.
 */
export async function importBackupBytes(bytes: Uint8Array, cap = MAX_BACKUP_INFLATED_BYTES): Promise<ImportCounts> {
  try {
    const entries = backupEntries(bytes, cap);
    return await storeRecords(entryRecords(entries.campaigns, readBackupCampaign), entryRecords(entries.data, readBackupAcquisition));
  } catch (error) {
    throw importFailure(error);
  }
}

/** Lets the operator pick a backup file and imports it; gives what it stored (nothing when cancelled). */
export async function importBackupFile(cap = MAX_BACKUP_INFLATED_BYTES): Promise<ImportCounts> {
  // Reading a large file into memory can itself fail for want of it.
  const bytes = await readFileBytes(BACKUP_EXTENSION).catch((error: unknown) => Promise.reject(importFailure(error)));
  if (bytes === null) return { acquisitions: 0, campaigns: 0 };
  return importBackupBytes(bytes, cap);
}

/** Lets the operator pick a backup file and imports it; gives the number of acquisitions imported (0 if cancelled). */
export async function importAcquisitions(): Promise<number> {
  return (await importBackupFile()).acquisitions;
}
