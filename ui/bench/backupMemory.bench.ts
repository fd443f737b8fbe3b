/**
 * A heavy season's backup (1000 acquisitions × 8 streams × 1800 samples) exported and imported on this
 * thread (Node, fake IndexedDB): time, file size and the resident peak of each. Each step runs in a process
 * of its own, chosen by SLUICE_BACKUP_STEP, so that one step's peak never counts in another's:
 * "export" opens the season's database image (SLUICE_SEASON_IMAGE, written by bench/seasonImage.ts) and writes
 * the backup of every acquisition to SLUICE_BACKUP_FILE; "import" imports that file into a fresh profile and
 * checks that every record came back as it was made; "import-holding" does the same into a profile that already
 * holds the season, opening it first.
 *
 * The fake IndexedDB keeps what it stores in this process, so every peak here also counts the stored image
 * (twice while a write replaces it), which in the application lives in the browser's storage, on disk.
 */
import { readFileSync, statSync, writeFileSync } from 'node:fs';
import { bench, describe } from 'vitest';
import * as db from '@/lib/db';
import { buildBackupFile, importBackupBytes, MAX_BACKUP_INFLATED_BYTES } from '@/lib/export';
import { freshStorage, storeImage } from '../test/db/helpers';
import { acquisition, SEASONS } from './seasonImage';

const file = process.env.SLUICE_BACKUP_FILE ?? '/tmp/sluice-backup-heavy.sluicedb';
const image = process.env.SLUICE_SEASON_IMAGE ?? '/tmp/sluice-season-heavy.sqlite';
const step = process.env.SLUICE_BACKUP_STEP ?? 'import';
const MiB = 1024 * 1024;
const mib = (bytes: number) => `${(bytes / MiB).toFixed(0)} MiB`;
const peak = () => process.resourceUsage().maxRSS * 1024;

async function exportSeason(): Promise<void> {
  const factory = freshStorage();
  await storeImage(factory, new Blob([readFileSync(image)]));
  const ids = (await db.listAcquisitionSummaries()).map((a) => a.id);
  const before = process.memoryUsage().rss;
  const started = performance.now();
  const backup = await buildBackupFile(ids);
  const seconds = (performance.now() - started) / 1000;
  const top = peak();
  writeFileSync(file, new Uint8Array(await backup.arrayBuffer()));
  console.log(
    `export of ${ids.length} acquisitions: ${seconds.toFixed(1)} s, file ${mib(backup.size)}, ` +
      `resident with the archive open ${mib(before)}, peak ${mib(top)}`,
  );
}

/** Opens the season's archive from storage, as the application does on start, and says what it cost. */
async function openSeason(): Promise<number> {
  const factory = freshStorage();
  await storeImage(factory, new Blob([readFileSync(image)]));
  const size = statSync(image).size;
  const before = process.memoryUsage().rss;
  const started = performance.now();
  await db.getDb();
  const seconds = (performance.now() - started) / 1000;
  console.log(
    `open of a ${mib(size)} archive: ${seconds.toFixed(1)} s, resident before ${mib(before)} ` +
      `(the stored image held by the fake storage included), peak ${mib(peak())}`,
  );
  return countAcquisitions();
}

async function countAcquisitions(): Promise<number> {
  const row = await (await db.getDb()).getFirstAsync<{ n: number }>('SELECT count(*) AS n FROM acquisitions');
  return row!.n;
}

async function importSeason(holding: boolean): Promise<void> {
  const held = holding ? await openSeason() : (freshStorage(), 0);
  const bytes = new Uint8Array(readFileSync(file));
  const before = process.memoryUsage().rss;
  const started = performance.now();
  const counts = await importBackupBytes(bytes);
  await (await db.getDb()).flushAsync();
  const seconds = (performance.now() - started) / 1000;
  const top = peak();
  console.log(
    `import of ${counts.acquisitions} acquisitions from ${mib(statSync(file).size)} ` +
      `(${mib(inflatedSize(bytes))} of records, the cap ${mib(MAX_BACKUP_INFLATED_BYTES)}) ` +
      `${holding ? `into a profile holding ${held}` : 'into a fresh profile'}: ${seconds.toFixed(1)} s, ` +
      `resident before ${mib(before)}, peak ${mib(top)}`,
  );
  const { acquisitions, streams, samples } = SEASONS.heavy;
  if (counts.acquisitions !== acquisitions) throw new Error(`imported ${counts.acquisitions} of ${acquisitions} acquisitions`);
  const stored = await countAcquisitions();
  if (stored !== held + acquisitions) throw new Error(`the archive holds ${stored} acquisitions, not ${held + acquisitions}`);
  const handle = await db.getDb();
  for (const i of [0, acquisitions / 2, acquisitions - 1]) {
    // The last row of a sampling point is the imported one.
    const row = await handle.getFirstAsync<{ id: number }>(
      'SELECT id FROM acquisitions WHERE sampling_point = ? ORDER BY id DESC',
      `P${i}`,
    );
    const { id: _id, ...back } = (await db.getAcquisition(row!.id))!;
    if (canonical(back) !== canonical(acquisition(i, streams, samples))) throw new Error(`P${i} came back changed`);
  }
}

/** JSON text with every object's keys in order, so that two records compare by content alone. */
const canonical = (value: unknown): string =>
  JSON.stringify(value, (_, v: unknown) =>
    v && typeof v === 'object' && !Array.isArray(v) ? Object.fromEntries(Object.entries(v).sort(([a], [b]) => a.localeCompare(b))) : v,
  );

/** What the archive's directory declares its entries inflate to. */
function inflatedSize(bytes: Uint8Array): number {
  const view = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength);
  let total = 0;
  for (let at = 0; at + 46 <= bytes.length; at++) if (view.getUint32(at, true) === 0x02014b50) total += view.getUint32(at + 24, true);
  return total;
}

/** The step runs once, however often the bench calls it: a second run would count the first one's memory. */
let run: Promise<void> | null = null;

describe('backup of a heavy season', () => {
  bench(
    step,
    () => (run ??= step === 'export' ? exportSeason() : importSeason(step === 'import-holding')),
    { iterations: 1, warmupIterations: 0, warmupTime: 0, time: 0 },
  );
});
