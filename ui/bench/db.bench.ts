/**
 * The database at the size of a full season, on this thread (Node, fake IndexedDB): what the page would
 * suffer without the database worker. bench/browser measures the page with its worker in Chromium.
 * Prints the image size, the time of one save, the longest stretch a save keeps the main thread busy,
 * listing every acquisition, and opening the stored image at start-up.
 */
import { bench, describe } from 'vitest';
import { configureDb, getDb, listAcquisitions, saveAcquisition } from '@/lib/db';
import { freshStorage, nodeEngine, storedImage } from '../test/db/helpers';
import { ACQUISITIONS, median, seasonAcquisition } from './season';

/** Runs `work` while a ticker measures the longest gap between turns of the event loop. */
async function longestBlock(work: () => Promise<unknown>): Promise<number> {
  let longest = 0;
  let last = performance.now();
  let running = true;
  const tick = () => {
    const now = performance.now();
    longest = Math.max(longest, now - last);
    last = now;
    if (running) setImmediate(tick);
  };
  setImmediate(tick);
  await work();
  running = false;
  return longest;
}

const figures: string[] = [];

const idb = freshStorage();
const db = await getDb();
await db.withTransactionAsync(async (tx) => {
  const { insertAcquisition } = await import('@/lib/db/acquisitions');
  for (let i = 0; i < ACQUISITIONS; i++) await insertAcquisition(tx, seasonAcquisition(i));
});
const image = (await storedImage(idb))!;
figures.push(`image size: ${(image.byteLength / 1048576).toFixed(1)} MiB for ${ACQUISITIONS} acquisitions`);

const saveTimes: number[] = [];
const blocks: number[] = [];
for (let i = 0; i < 5; i++) {
  const extra = seasonAcquisition(ACQUISITIONS + i);
  const start = performance.now();
  blocks.push(await longestBlock(() => saveAcquisition(extra)));
  saveTimes.push(performance.now() - start);
}
figures.push(`one save (insert + image write), median of 5: ${median(saveTimes).toFixed(0)} ms`);
figures.push(`longest main-thread block during a save, worst of 5: ${Math.max(...blocks).toFixed(0)} ms (aim: 50 ms)`);

// Written straight to the terminal: the benchmark reporter keeps only its own table.
process.stdout.write(`\n${figures.map((f) => `  ${f}`).join('\n')}\n\n`);

describe(`database of ${ACQUISITIONS} acquisitions`, () => {
  bench('listAcquisitions, no filter', async () => {
    await listAcquisitions();
  }, { iterations: 5, time: 0 });

  bench('open at start-up (read the image, migrations check)', async () => {
    configureDb({ loadEngine: nodeEngine, indexedDB: () => idb });
    await getDb();
  }, { iterations: 5, time: 0 });
});
