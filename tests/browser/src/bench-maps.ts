// Speed of the map screens in Chromium with WebGL in software (SwiftShader): the Campaign screen with 300
// measurements (navigation to the drawn surface by IDW and by kriging, frames while dragging the map), and the
// Campaigns list of 50 campaigns × 20 acquisitions (cards in view drawn, frames while scrolling, live WebGL
// contexts at the peak, contexts lost). Medians of 5 runs. A benchmark: it prints figures and judges nothing.
// Times to "drawn" are polled from screenshots, so they carry up to one screenshot's time (about 50-100 ms).
import type { Page } from 'playwright-core';
import { launchChromium, openPage } from './browser.js';
import { campaignBackup, colourfulPixels, importBackup, routeMaps, WEBGL_COUNTER, webglStats } from './maps.js';
import { distDir, requireBuiltUi } from './paths.js';
import { serveDist } from './static-server.js';
import { until } from './wait.js';

const RUNS = 5;

const quantile = (values: number[], q: number) => {
  const s = [...values].sort((a, b) => a - b);
  return s[Math.min(s.length - 1, Math.floor(q * s.length))] ?? NaN;
};
const ms = (v: number) => `${v.toFixed(0).padStart(6)} ms`;

async function frames(page: Page, during: () => Promise<void>): Promise<number[]> {
  await page.evaluate('window.__sluiceTest.frames.start()');
  await during();
  return (await page.evaluate('window.__sluiceTest.frames.stop()')) as number[];
}

function frameLine(label: string, intervals: number[]): string {
  return `${label.padEnd(44)} frames ${String(intervals.length).padStart(4)}  median ${quantile(intervals, 0.5).toFixed(1)} ms  p95 ${quantile(intervals, 0.95).toFixed(1)} ms`;
}

/** From a press on the campaign's card to its surface on the screen. */
async function openCampaignTimed(page: Page): Promise<number> {
  await page.goto('/campaigns');
  const card = page.getByTestId('campaign-card').first();
  await card.waitFor();
  const start = Date.now();
  await card.getByRole('button').first().click();
  const box = page.getByTestId('campaign-body').getByTestId('flux-heatmap');
  await until('the surface drawn', async () => (await box.count()) > 0 && (await colourfulPixels(page, box).catch(() => 0)) > 2000, {
    timeoutMs: 30_000,
    everyMs: 20,
  });
  return Date.now() - start;
}

async function campaignScreen(page: Page): Promise<void> {
  await importBackup(page, campaignBackup([{ id: 'big', name: 'Solfatara', centerLat: 40.827, centerLon: 14.139, rows: 15, cols: 20 }], 300, 300));
  for (const method of ['IDW', 'Kriging'] as const) {
    const times: number[] = [];
    for (let run = 0; run < RUNS; run++) {
      if (method === 'Kriging' && run === 0) {
        await openCampaignTimed(page);
        await page.getByRole('tab', { name: 'Kriging' }).click();
      }
      times.push(await openCampaignTimed(page));
    }
    console.log(`Campaign screen, 300 measurements, ${method.padEnd(7)} navigation to surface drawn: median ${ms(quantile(times, 0.5))} (runs ${times.map((t) => t.toFixed(0)).join(', ')})`);
  }
  const box = page.getByTestId('campaign-body').getByTestId('flux-heatmap');
  const rect = (await box.boundingBox())!;
  const cx = rect.x + rect.width / 2;
  const cy = rect.y + rect.height / 2;
  const drag = await frames(page, async () => {
    await page.mouse.move(cx, cy);
    await page.mouse.down();
    const end = Date.now() + 2000;
    for (let i = 0; Date.now() < end; i++) await page.mouse.move(cx + 80 * Math.sin(i / 10), cy + 40 * Math.cos(i / 10));
    await page.mouse.up();
  });
  console.log(frameLine('Campaign screen, 2 s drag of the map', drag));
}

async function campaignList(page: Page): Promise<void> {
  const campaigns = Array.from({ length: 50 }, (_, i) => ({ id: `c${i}`, name: `Campaign ${i}`, centerLat: 40 + i / 100, centerLon: 14 }));
  await importBackup(page, campaignBackup(campaigns, 20));
  const times: number[] = [];
  for (let run = 0; run < RUNS; run++) {
    await page.goto('/archive');
    const start = Date.now();
    await page.goto('/campaigns');
    const first = page.getByTestId('card-map').first();
    await first.waitFor();
    // The cards in view: those whose map box lies wholly inside the window.
    await until('the cards in view drawn', async () => {
      const boxes = page.getByTestId('card-map');
      const n = await boxes.count();
      const height = page.viewportSize()!.height;
      for (let i = 0; i < n; i++) {
        const b = await boxes.nth(i).boundingBox();
        if (!b || b.y + b.height > height) break;
        if ((await colourfulPixels(page, boxes.nth(i)).catch(() => 0)) < 200) return false;
      }
      return true;
    }, { timeoutMs: 60_000, everyMs: 20 });
    times.push(Date.now() - start);
  }
  console.log(`Campaigns list, 50 × 20, cards in view drawn: median ${ms(quantile(times, 0.5))} (runs ${times.map((t) => t.toFixed(0)).join(', ')})`);
  let peak = 0;
  const scroller = page.locator('[data-screen="scroll"]');
  const scroll = await frames(page, async () => {
    const end = Date.now() + 2000;
    while (Date.now() < end) {
      await scroller.evaluate((el) => el.scrollBy(0, 60));
      peak = Math.max(peak, (await webglStats(page)).live);
    }
  });
  const stats = await webglStats(page);
  console.log(frameLine('Campaigns list, 2 s of scrolling', scroll));
  console.log(`Campaigns list, live WebGL contexts at the peak ${peak}, contexts made ${stats.made}, lost ${stats.lost}`);
}

async function main(): Promise<void> {
  requireBuiltUi();
  const site = await serveDist(distDir);
  const browser = await launchChromium({ webgl: true });
  try {
    for (const [name, run] of [['screen', campaignScreen], ['list', campaignList]] as const) {
      const p = await openPage(browser, site.url, name === 'list' ? { width: 540, height: 900 } : undefined);
      await p.context.addInitScript({ content: WEBGL_COUNTER });
      await routeMaps(p.context);
      await run(p.page);
      await p.context.close();
    }
  } finally {
    await browser.close();
    await site.close();
  }
}

await main();
