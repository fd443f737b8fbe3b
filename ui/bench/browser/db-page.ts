/**
 * The database benchmark in a real page: "#build" fills the database and times saves while measuring the
 * longest stretch the page's thread is held; "#open" times the start-up open and the full list.
 * The result is written as JSON into #out for the driver to read.
 */
import { bulkSaveAcquisitions, getDb, listAcquisitions, saveAcquisition } from '@/lib/db';
import { ACQUISITIONS, median, seasonAcquisition } from '../season';

const started = performance.now();
const out = document.getElementById('out')!;

/** Runs `work` while a message-channel ticker records the longest gap between the page's tasks. */
async function longestBlock(work: () => Promise<unknown>): Promise<number> {
  const channel = new MessageChannel();
  let longest = 0;
  let last = performance.now();
  let running = true;
  channel.port1.onmessage = () => {
    const now = performance.now();
    longest = Math.max(longest, now - last);
    last = now;
    if (running) channel.port2.postMessage(0);
  };
  channel.port2.postMessage(0);
  await work();
  running = false;
  channel.port1.close();
  return longest;
}

async function build() {
  const db = await getDb();
  await db.runAsync('DELETE FROM acquisitions');
  for (let i = 0; i < ACQUISITIONS; i += 100) {
    await bulkSaveAcquisitions(Array.from({ length: 100 }, (_, k) => seasonAcquisition(i + k)));
  }
  const saves: number[] = [];
  const blocks: number[] = [];
  for (let i = 0; i < 5; i++) {
    const record = seasonAcquisition(ACQUISITIONS + i);
    const t = performance.now();
    blocks.push(await longestBlock(() => saveAcquisition(record)));
    saves.push(performance.now() - t);
  }
  await db.runAsync(`DELETE FROM acquisitions WHERE id > ${ACQUISITIONS}`);
  return { saveMs: median(saves), longestBlockMs: Math.max(...blocks) };
}

async function open() {
  const db = await getDb();
  const openMs = performance.now() - started;
  const size = await db.getFirstAsync<{ bytes: number }>(
    'SELECT page_count * page_size AS bytes FROM pragma_page_count(), pragma_page_size()',
  );
  const t = performance.now();
  const list = await listAcquisitions();
  return { openMs, listMs: performance.now() - t, rows: list.length, imageBytes: size?.bytes ?? 0 };
}

(location.hash === '#open' ? open() : build()).then(
  (result) => (out.textContent = JSON.stringify(result)),
  (error: unknown) => (out.textContent = JSON.stringify({ error: String(error) })),
);
