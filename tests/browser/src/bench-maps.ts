// Speed of the map screens in Chromium with WebGL in software (SwiftShader): the Campaign screen with 300
// measurements (navigation to the drawn surface by IDW and by kriging, frames while dragging the map), and the
// Campaigns list of 50 campaigns × 20 acquisitions (cards in view drawn, frames while scrolling, live WebGL
// contexts at the peak, contexts lost), each against bare maps of the same style, size and view drawn in the same
// run, and the Campaign screen also against a bare map with the flux map's overlays (what the renderer's drawing
// of them takes, apart from the screen around the map). Screens are reached through the bottom bar, the renderer
// loaded once before timing, as after the first map an operator saw. Medians of 5 runs. A benchmark: it prints
// figures and judges nothing.
// Times to "drawn" are polled from screenshots, so they carry up to one screenshot's time (about 50-100 ms).
import type { BrowserContext, Page } from 'playwright-core';
import { openBarePage, routeBareMap, timeBareMap, type BareMapOptions } from './bare-map.js';
import { launchChromium, openPage } from './browser.js';
import { bareLine, cardsLine, contextsLine, dragLine, firstVisitLine, loadLine, median, overlaysLines, ratioLine, RUNS, screenLine, SCROLL_MS, SCROLL_STEP_PX, scrollLine, type ScrollFrames } from './map-bench-lines.js';
import { CAMPAIGN_LIST_SEED, CAMPAIGN_SCREEN_SEED, seededArea, seededOverlays, type MapBenchSeed } from './map-seed.js';
import { campaignBackup, colourfulPixels, colourfulPixelsIn, importBackup, routeMaps, TERRAIN_STYLE, WEBGL_COUNTER, webglStats } from './maps.js';
import { distDir, requireBuiltUi } from './paths.js';
import { serveDist } from './static-server.js';
import { until } from './wait.js';

async function frames(page: Page, during: () => Promise<void>): Promise<number[]> {
  await page.evaluate('window.__sluiceTest.frames.start()');
  await during();
  return (await page.evaluate('window.__sluiceTest.frames.stop()')) as number[];
}

/** Through the bottom bar, as the operator goes: the page, and the renderer once loaded, stay. */
async function tab(page: Page, name: 'Archive' | 'Campaigns'): Promise<void> {
  // Pressed as a click event on the tab itself: a guided tour's card may lie over the bar.
  await page.getByRole('tab', { name, exact: true }).dispatchEvent('click');
}

/** The cards' maps in view drawn: those whose map box lies wholly inside the window, seen in one screenshot. */
async function cardsInViewDrawn(page: Page): Promise<void> {
  await page.getByTestId('card-map').first().waitFor();
  await until('the cards in view drawn', async () => {
    const boxes = (await page.evaluate(`(() => {
      const boxes = [];
      for (const el of document.querySelectorAll('[data-testid="card-map"]')) {
        const r = el.getBoundingClientRect();
        if (r.bottom > window.innerHeight) break;
        boxes.push({ x: r.x, y: r.y, width: r.width, height: r.height });
      }
      return boxes;
    })()`)) as { x: number; y: number; width: number; height: number }[];
    const counts = await colourfulPixelsIn(page, boxes).catch(() => [0]);
    return counts.every((n) => n >= 200);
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

/** Bare maps of that style, size and view, made one after another on a page of their own: the times. */
async function bareMaps(context: BrowserContext, siteUrl: string, options: BareMapOptions): Promise<number[]> {
  const page = await openBarePage(context, siteUrl);
  const times: number[] = [];
  try {
    for (let run = 0; run < RUNS; run++) times.push(await timeBareMap(page, options));
  } finally {
    await page.close();
  }
  return times;
}

const seedBackup = (seed: MapBenchSeed) => campaignBackup(seed.campaigns, seed.perCampaign, seed.seriesLength);


async function campaignScreen(page: Page, siteUrl: string): Promise<void> {
  await importBackup(page, seedBackup(CAMPAIGN_SCREEN_SEED));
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
    medians[method] = median(times);
    console.log(screenLine(method, times));
  }
  const box = page.getByTestId('campaign-body').getByTestId('flux-heatmap');
  const rect = (await box.boundingBox())!;
  const seed = CAMPAIGN_SCREEN_SEED.campaigns[0]!;
  const options: BareMapOptions = {
    style: TERRAIN_STYLE,
    width: Math.round(rect.width),
    height: Math.round(rect.height),
    box: seededArea(seed, CAMPAIGN_SCREEN_SEED.perCampaign),
    padding: 18,
    interactive: true,
  };
  const bareTimes = await bareMaps(page.context(), siteUrl, options);
  const bare = median(bareTimes);
  console.log(bareLine(options, bareTimes));
  for (const method of ['IDW', 'Kriging'] as const) console.log(ratioLine(`Campaign screen, ${method}`, medians[method]!, bare, 1.2));
  const overlaid = await bareMaps(page.context(), siteUrl, { ...options, overlays: seededOverlays(seed, CAMPAIGN_SCREEN_SEED.perCampaign) });
  for (const line of overlaysLines(options, overlaid, bare, { 'Campaign screen, IDW': medians.IDW!, 'Campaign screen, Kriging': medians.Kriging! })) console.log(line);
  const cx = rect.x + rect.width / 2;
  const cy = rect.y + rect.height / 2;
  const drag = await frames(page, async () => {
    await page.mouse.move(cx, cy);
    await page.mouse.down();
    const end = Date.now() + 2000;
    for (let i = 0; Date.now() < end; i++) await page.mouse.move(cx + 80 * Math.sin(i / 10), cy + 40 * Math.cos(i / 10));
    await page.mouse.up();
  });
  console.log(dragLine(drag));
}

async function campaignList(page: Page, siteUrl: string): Promise<void> {
  await importBackup(page, seedBackup(CAMPAIGN_LIST_SEED));
  const times: number[] = [];
  await page.goto('/campaigns');
  // Once before timing, as for the Campaign screen.
  await page.getByTestId('card-map').first().waitFor();
  const firstStart = Date.now();
  await cardsInViewDrawn(page);
  const first = Date.now() - firstStart;
  for (let run = 0; run < RUNS; run++) {
    await tab(page, 'Archive');
    await page.getByTestId('campaign-card').first().waitFor({ state: 'detached' });
    const start = Date.now();
    await tab(page, 'Campaigns');
    await cardsInViewDrawn(page);
    times.push(Date.now() - start);
  }
  const cards = median(times);
  console.log(cardsLine(times));
  console.log(firstVisitLine(first));
  const cardBox = (await page.getByTestId('card-map').first().boundingBox())!;
  const options: BareMapOptions = {
    style: TERRAIN_STYLE,
    width: Math.round(cardBox.width),
    height: Math.round(cardBox.height),
    box: seededArea(CAMPAIGN_LIST_SEED.campaigns[0]!, CAMPAIGN_LIST_SEED.perCampaign),
    padding: 18,
    interactive: false,
  };
  const bareTimes = await bareMaps(page.context(), siteUrl, options);
  console.log(bareLine(options, bareTimes));
  console.log(ratioLine('Campaigns list, cards in view', cards, median(bareTimes), 1.5));
  const scrolled = (await page.evaluate(`window.__sluiceTest.frames.scroll('[data-screen="scroll"]', ${SCROLL_STEP_PX}, ${SCROLL_MS})`)) as ScrollFrames;
  const stats = await webglStats(page);
  console.log(scrollLine(scrolled.intervals));
  console.log(contextsLine(scrolled.peakMaps, stats));
}

async function main(): Promise<void> {
  requireBuiltUi();
  console.log(loadLine());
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
    console.log(loadLine());
  }
}

await main();
