// Speed of the map screens in Chromium with WebGL in software (SwiftShader): the Campaign screen with 300
// measurements (navigation to the drawn surface by IDW and by kriging, frames while dragging the map), and the
// Campaigns list of 50 campaigns × 20 acquisitions (cards in view drawn, frames while scrolling, live WebGL
// contexts at the peak, contexts lost), each against bare maps of the same style, size and view drawn in the same
// run. Screens are reached through the bottom bar, the renderer loaded once before timing, as after the first map
// an operator saw. Medians of 5 runs. A benchmark: it prints figures and judges nothing.
// Times to "drawn" are polled from screenshots, so they carry up to one screenshot's time (about 50-100 ms).
import { cpus, loadavg } from 'node:os';
import type { BrowserContext, Page } from 'playwright-core';
import { openBarePage, routeBareMap, timeBareMap, type BareMapOptions } from './bare-map.js';
import { launchChromium, openPage } from './browser.js';
import { campaignBackup, colourfulPixels, importBackup, routeMaps, STYLE_HOST, WEBGL_COUNTER, webglStats, type SeedCampaign } from './maps.js';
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

/** Through the bottom bar, as the operator goes: the page, and the renderer once loaded, stay. */
async function tab(page: Page, name: 'Archive' | 'Campaigns'): Promise<void> {
  // Pressed as a click event on the tab itself: a guided tour's card may lie over the bar.
  await page.getByRole('tab', { name, exact: true }).dispatchEvent('click');
}

/** The cards' maps in view drawn: those whose map box lies wholly inside the window. */
async function cardsInViewDrawn(page: Page): Promise<void> {
  await page.getByTestId('card-map').first().waitFor();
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
  }, { timeoutMs: 120_000, everyMs: 20 });
}

/** From a press on the campaign's card, the list drawn and at rest, to its surface on the screen. */
async function openCampaignTimed(page: Page): Promise<number> {
  await tab(page, 'Campaigns');
  await cardsInViewDrawn(page);
  const card = page.getByTestId('campaign-card').first();
  const start = Date.now();
  await card.getByRole('button').first().click();
  const box = page.getByTestId('campaign-body').getByTestId('flux-heatmap');
  await until('the surface drawn', async () => (await box.count()) > 0 && (await colourfulPixels(page, box).catch(() => 0)) > 2000, {
    timeoutMs: 30_000,
    everyMs: 20,
  });
  return Date.now() - start;
}

/**
 * The area the surface of a seeded campaign covers (its acquisitions' grid, widened by a quarter of its span on
 * each side as the surface is), for a bare map of the same view.
 */
function seededArea(c: SeedCampaign, perCampaign: number): BareMapOptions['box'] {
  const cols = c.cols ?? 5;
  const rows = Math.ceil(perCampaign / cols);
  const dLat = ((rows - 1) * 20) / 111111;
  const dLon = ((cols - 1) * 20) / (111111 * Math.cos((c.centerLat * Math.PI) / 180));
  return { minLat: c.centerLat - dLat - dLat / 4, maxLat: c.centerLat + dLat / 4, minLon: c.centerLon - dLon / 4, maxLon: c.centerLon + dLon + dLon / 4 };
}

/** Bare maps of that style, size and view, made one after another on a page of their own: the median. */
async function bareMaps(context: BrowserContext, siteUrl: string, options: BareMapOptions): Promise<number> {
  const page = await openBarePage(context, siteUrl);
  const times: number[] = [];
  try {
    for (let run = 0; run < RUNS; run++) times.push(await timeBareMap(page, options));
  } finally {
    await page.close();
  }
  const median = quantile(times, 0.5);
  console.log(`  bare map (terrain, ${options.width} × ${options.height}${options.interactive ? ', interactive' : ''}) drawn: median ${ms(median)} (runs ${times.map((t) => t.toFixed(0)).join(', ')})`);
  return median;
}

const ratio = (label: string, value: number, bare: number, target: number) =>
  console.log(`  ${label}: ${(value / bare).toFixed(2)} × the bare map (target at most ${target} ×)`);

const TERRAIN = `${STYLE_HOST}/styles/liberty`;

async function campaignScreen(page: Page, siteUrl: string): Promise<void> {
  const big: SeedCampaign = { id: 'big', name: 'Solfatara', centerLat: 40.827, centerLon: 14.139, rows: 15, cols: 20 };
  await importBackup(page, campaignBackup([big], 300, 300));
  await page.goto('/campaigns');
  // Once before timing: the renderer loaded, as it is after the first map the operator saw.
  await openCampaignTimed(page);
  const medians: Record<string, number> = {};
  for (const method of ['IDW', 'Kriging'] as const) {
    const times: number[] = [];
    for (let run = 0; run < RUNS; run++) {
      if (method === 'Kriging' && run === 0) await page.getByRole('tab', { name: 'Kriging' }).click();
      times.push(await openCampaignTimed(page));
    }
    medians[method] = quantile(times, 0.5);
    console.log(`Campaign screen, 300 measurements, ${method.padEnd(7)} navigation to surface drawn: median ${ms(medians[method]!)} (runs ${times.map((t) => t.toFixed(0)).join(', ')})`);
  }
  const box = page.getByTestId('campaign-body').getByTestId('flux-heatmap');
  const rect = (await box.boundingBox())!;
  const bare = await bareMaps(page.context(), siteUrl, {
    style: TERRAIN,
    width: Math.round(rect.width),
    height: Math.round(rect.height),
    box: seededArea(big, 300),
    padding: 18,
    interactive: true,
  });
  for (const method of ['IDW', 'Kriging'] as const) ratio(`Campaign screen, ${method}`, medians[method]!, bare, 1.2);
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

async function campaignList(page: Page, siteUrl: string): Promise<void> {
  const campaigns: SeedCampaign[] = Array.from({ length: 50 }, (_, i) => ({ id: `c${i}`, name: `Campaign ${i}`, centerLat: 40 + i / 100, centerLon: 14 }));
  await importBackup(page, campaignBackup(campaigns, 20));
  const times: number[] = [];
  await page.goto('/campaigns');
  // Once before timing, as for the Campaign screen.
  await cardsInViewDrawn(page);
  for (let run = 0; run < RUNS; run++) {
    await tab(page, 'Archive');
    await page.getByTestId('campaign-card').first().waitFor({ state: 'detached' });
    const start = Date.now();
    await tab(page, 'Campaigns');
    await cardsInViewDrawn(page);
    times.push(Date.now() - start);
  }
  const cards = quantile(times, 0.5);
  console.log(`Campaigns list, 50 × 20, cards in view drawn: median ${ms(cards)} (runs ${times.map((t) => t.toFixed(0)).join(', ')})`);
  const cardBox = (await page.getByTestId('card-map').first().boundingBox())!;
  const bare = await bareMaps(page.context(), siteUrl, {
    style: TERRAIN,
    width: Math.round(cardBox.width),
    height: Math.round(cardBox.height),
    box: seededArea(campaigns[0]!, 20),
    padding: 18,
    interactive: false,
  });
  ratio('Campaigns list, cards in view', cards, bare, 1.5);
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
  console.log(`${frameLine('Campaigns list, 2 s of scrolling', scroll)}  longest ${Math.max(...scroll).toFixed(1)} ms (targets: p95 at most 50 ms, none over 100 ms)`);
  console.log(`Campaigns list, live WebGL contexts at the peak ${peak}, contexts made ${stats.made}, lost ${stats.lost}`);
}

const load = () => `machine load ${loadavg().map((l) => l.toFixed(2)).join(' ')} (1, 5, 15 min), ${cpus().length} cores`;

async function main(): Promise<void> {
  requireBuiltUi();
  console.log(load());
  const site = await serveDist(distDir);
  const browser = await launchChromium({ webgl: true });
  try {
    for (const [name, run] of [['screen', campaignScreen], ['list', campaignList]] as const) {
      const p = await openPage(browser, site.url, name === 'list' ? { width: 540, height: 900 } : undefined);
      // A figure, not a test: on a loaded machine a step may take long, and the figure says so.
      p.context.setDefaultTimeout(180_000);
      await p.context.addInitScript({ content: WEBGL_COUNTER });
      await routeMaps(p.context);
      await routeBareMap(p.context, site.url);
      await run(p.page, site.url);
      await p.context.close();
    }
  } finally {
    await browser.close();
    await site.close();
    console.log(load());
  }
}

await main();
