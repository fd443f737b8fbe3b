/**
 * Memory of a backup import near the 256 MiB cap: the resident peak of a process that reads the file, checks
 * it and stores it (on this thread, Node, fake IndexedDB). The file is built first by a run of its own
 * (SLUICE_BACKUP_BUILD set), so that the peak of building it never counts; the import run then reads it from
 * SLUICE_BACKUP_FILE and prints the file's inflated size, the peak and their ratio.
 */
import { readFileSync, writeFileSync } from 'node:fs';
import { bench, describe } from 'vitest';
import { strToU8, Zip, ZipDeflate } from 'fflate';
import { listSites } from '@/lib/db';
import { MAX_BACKUP_INFLATED_BYTES, readBackup, storeBackup } from '@/lib/export';
import { freshStorage } from '../test/db/helpers';
import { seasonAcquisition } from './season';

const file = process.env.SLUICE_BACKUP_FILE ?? '/tmp/sluice-backup-near-cap.sluicedb';
const MiB = 1024 * 1024;

/** Writes a backup whose "data.json" inflates to just under the cap, one record at a time. */
function buildNearCap(): number {
  const parts: Uint8Array[] = [];
  const zip = new Zip((error, chunk) => {
    if (error) throw error;
    parts.push(chunk);
  });
  const data = new ZipDeflate('data.json', { level: 6 });
  zip.add(data);
  let size = 1;
  data.push(strToU8('['));
  for (let i = 0; ; i++) {
    const record = strToU8((i ? ',' : '') + JSON.stringify(seasonAcquisition(i)));
    if (size + record.length + 1 > MAX_BACKUP_INFLATED_BYTES - MiB) break;
    data.push(record);
    size += record.length;
  }
  data.push(strToU8(']'), true);
  zip.end();
  writeFileSync(file, Buffer.concat(parts));
  return size + 1;
}

describe('backup import near the cap', () => {
  bench(
    process.env.SLUICE_BACKUP_BUILD ? 'build the file' : 'import the file',
    async () => {
      if (process.env.SLUICE_BACKUP_BUILD) {
        const size = buildNearCap();
        console.log(`built ${file}: data.json inflates to ${(size / MiB).toFixed(1)} MiB`);
        return;
      }
      freshStorage();
      const bytes = new Uint8Array(readFileSync(file));
      const before = process.memoryUsage().rss;
      const counts = await storeBackup(readBackup(bytes));
      await listSites();
      const peak = process.resourceUsage().maxRSS * 1024;
      console.log(
        `imported ${counts.acquisitions} acquisitions from ${(bytes.length / MiB).toFixed(1)} MiB packed: ` +
          `resident before ${(before / MiB).toFixed(0)} MiB, peak ${(peak / MiB).toFixed(0)} MiB ` +
          `(${(peak / MAX_BACKUP_INFLATED_BYTES).toFixed(2)} × the cap)`,
      );
    },
    { iterations: 1, warmupIterations: 0, warmupTime: 0, time: 0 },
  );
});
