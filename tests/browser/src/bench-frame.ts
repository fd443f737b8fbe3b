// Frame time of the Live screen in Chromium while values arrive at 1 Hz into a long acquisition: 8 streams
// with a 30-minute series each (1800 samples), filled by the peer in a burst and then fed once a second.
// Prints the requestAnimationFrame intervals (median, p95, max) for the solo chart and for the multi chart of
// all 8 streams. A benchmark: it prints figures and judges nothing.
import { VIZ, connectAndOpenLive, headerButton } from './app.js';
import { launchChromium, openPage } from './browser.js';
import { distDir, requireBuiltUi } from './paths.js';
import { peerProfile, startNetworkPeer } from './peer.js';
import { serveDist } from './static-server.js';
import { sleep, until } from './wait.js';

const SERIES_SAMPLES = 1800;
const MEASURE_SEC = Number(process.env.SLUICE_BENCH_FRAME_SEC ?? 15);
const BURST = 50;

function quantile(sorted: number[], q: number): number {
  if (sorted.length === 0) return NaN;
  return sorted[Math.min(sorted.length - 1, Math.floor(q * sorted.length))]!;
}

function summary(label: string, intervals: number[]): string {
  const s = [...intervals].sort((a, b) => a - b);
  const f = (v: number) => v.toFixed(1).padStart(6);
  const slow = intervals.filter((v) => v > 50).length;
  return `${label.padEnd(34)} frames ${String(intervals.length).padStart(5)}  median ${f(quantile(s, 0.5))} ms  p95 ${f(quantile(s, 0.95))} ms  max ${f(s[s.length - 1] ?? NaN)} ms  >50 ms ${slow}`;
}

async function main(): Promise<void> {
  requireBuiltUi();
  // Eight streams: the default set without the reserved slot and the short-record stream.
  const profile = peerProfile({ co2: { start: 420, perSec: 0.5, noise: 0.3 } });
  for (const g of profile.groups) g.streams = g.streams.filter((s) => s.id !== '53a3' && s.id !== '53c9');
  const peer = await startNetworkPeer(profile);
  const site = await serveDist(distDir);
  const browser = await launchChromium();
  try {
    const { page } = await openPage(browser, site.url);
    await connectAndOpenLive(page, peer.host);
    const streams = peer.instrument.streams().length;
    await headerButton(page, 'Start').click();
    await until('acquiring', async () => (await page.getByTestId('mode-pill').innerText()).includes('Acquiring'), { timeoutMs: 10_000 });

    // The burst: batches in small groups, so the page takes them as it would a fast link.
    for (let sent = 0; sent < SERIES_SAMPLES; sent += BURST) {
      for (let k = 0; k < BURST; k++) peer.instrument.pushReadings();
      await sleep(20);
    }
    const points = async () => {
      const o = (await page.evaluate(`window.__sluiceTest.chartOption(${JSON.stringify(VIZ)})`)) as { series?: { data?: unknown[] }[] } | null;
      return o?.series?.[0]?.data?.length ?? 0;
    };
    await until(`${SERIES_SAMPLES} points on the chart`, async () => (await points()) >= SERIES_SAMPLES, { timeoutMs: 60_000, everyMs: 250 });

    const measure = async (label: string) => {
      await sleep(1000);
      await page.evaluate('window.__sluiceTest.frames.start()');
      await sleep(MEASURE_SEC * 1000);
      const intervals = (await page.evaluate('window.__sluiceTest.frames.stop()')) as number[];
      console.log(summary(label, intervals));
    };
    console.log(`Live screen, ${streams} streams, ${await points()}+ samples each, values at 1 Hz, ${MEASURE_SEC} s per view`);
    await measure('solo chart (CO2 sensor)');
    await page.getByRole('tab', { name: 'Multi', exact: true }).click();
    await page.locator(`${VIZ} button[aria-haspopup="listbox"]`).click();
    await page.getByRole('button', { name: 'All', exact: true }).click();
    await page.locator(`${VIZ} button[aria-haspopup="listbox"]`).getByText(`${streams} streams`).waitFor();
    await page.locator(`${VIZ} button[aria-haspopup="listbox"]`).click();
    await measure(`multi chart (all ${streams} streams)`);
    await page.getByRole('tab', { name: 'Table', exact: true }).click();
    await measure('live table');
    await headerButton(page, 'Stop').click();
  } finally {
    await browser.close();
    await site.close();
    await peer.close();
  }
}

await main();
