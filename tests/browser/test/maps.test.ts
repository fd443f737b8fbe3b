// The map views in Chromium with WebGL in software: the map services answered from tests/fixtures/map (or
// failing, or hanging), campaign data brought in as a backup file, positions from the browser's geolocation.
import assert from 'node:assert/strict';
import { describe, it } from 'node:test';
import type { Page } from 'playwright-core';
import { keepScreenshot } from '../src/browser.js';
import { queryPageDb } from '../src/db-image.js';
import { useBrowser } from '../src/fixture.js';
import { campaignBackup, colourfulPixels, colourfulPixelsIn, importBackup, IMAGERY_HOST, pixelsNear, routeMaps, WEBGL_COUNTER, webglStats, type StyleAnswer, type TileAnswer } from '../src/maps.js';
import { until } from '../src/wait.js';

/** The light theme's accent, the colour of every plan overlay. */
const ACCENT: [number, number, number] = [0x6e, 0x37, 0x59];
/** The theme's info colour: the operator's position on the Navigate map. */
const INFO: [number, number, number] = [0x2c, 0x6e, 0xa8];
/** The dark theme's accent and info colours. */
const DARK_ACCENT: [number, number, number] = [0xc4, 0x7f, 0xb5];
const DARK_INFO: [number, number, number] = [0x6a, 0xa8, 0xe0];

const fx = useBrowser({ webgl: true });

async function openWith(style: StyleAnswer = 'ok', tiles: TileAnswer = 'ok', viewport?: { width: number; height: number }) {
  const p = await fx.open(viewport);
  await p.context.addInitScript({ content: WEBGL_COUNTER });
  const routes = await routeMaps(p.context, style, tiles);
  return { ...p, routes };
}

/** Through Basics to the Plan step, and a click in the middle of the preview map. */
async function placePlan(page: Page) {
  await page.goto('/campaign-new');
  await page.getByLabel('Campaign name').fill('North slope');
  await page.getByRole('button', { name: 'Next', exact: true }).last().click();
  const box = page.getByTestId('plan-preview-map');
  await box.locator('canvas.maplibregl-canvas').waitFor();
  await until('the title without a count', async () => (await page.getByTestId('plan-preview-title').innerText()) === 'PREVIEW');
  await box.click({ position: { x: 120, y: 110 } });
  await until('the placed plan', async () => (await page.getByTestId('plan-preview-title').innerText()) === 'PREVIEW · 12 pts');
  return box;
}

describe('map views in Chromium', () => {
  it('the wizard places a plan by a click and creates it', { timeout: 60_000 }, async () => {
    const { page, routes, errors } = await openWith();
    const box = await placePlan(page);
    await until('the plan drawn in the accent colour', async () => (await pixelsNear(page, box, ACCENT)) > 50, { timeoutMs: 15_000 });
    await keepScreenshot(page, 'maps-wizard-placed');
    await page.getByRole('button', { name: 'Next', exact: true }).last().click();
    await page.getByRole('button', { name: 'Create campaign' }).click();
    await page.waitForURL('**/campaigns');
    const rows = await until('the stored campaign', async () => {
      const r = await queryPageDb<{ name: string; status: string; params: string }>(page, 'SELECT name, status, params FROM campaigns');
      return r.length > 0 ? r : null;
    });
    assert.equal(rows.length, 1);
    const [row] = rows as [{ name: string; status: string; params: string }];
    assert.equal(row.name, 'North slope');
    assert.equal(row.status, 'draft');
    const params = JSON.parse(row.params);
    assert.equal(params.pattern, 'grid');
    assert.ok(Number.isFinite(params.centerLat) && params.centerLat !== 0, `placed centre ${params.centerLat}`);
    assert.ok(routes.requests.some((u) => u.endsWith('/styles/liberty')), 'the terrain style was asked for');
    assert.deepEqual(errors, []);
    await routes.release();
  });

  it('a click on another copy of the world on a zoomed-out preview places a plan at a real longitude', { timeout: 90_000 }, async () => {
    const { page, routes, errors } = await openWith();
    await page.goto('/campaign-new');
    await page.getByLabel('Campaign name').fill('Far east');
    await page.getByRole('button', { name: 'Next', exact: true }).last().click();
    const box = page.getByTestId('plan-preview-map');
    await box.locator('canvas.maplibregl-canvas').waitFor();
    const rect = (await box.boundingBox())!;
    // Out to the whole world and more: at zoom 0 the world is 512 pixels wide, narrower than the preview, so its
    // right edge shows the next copy of the world east of the antimeridian.
    assert.ok(rect.width > 560, `the preview is ${rect.width} pixels wide`);
    await page.mouse.move(rect.x + rect.width / 2, rect.y + rect.height / 2);
    for (let i = 0; i < 30; i++) {
      await page.mouse.wheel(0, 400);
      await page.waitForTimeout(30);
    }
    // The zoom settles at its least; a click then lands at a longitude well past 180 on the map.
    await page.waitForTimeout(500);
    await page.mouse.click(rect.x + rect.width - 8, rect.y + rect.height / 2);
    await until('the placed plan', async () => (await page.getByTestId('plan-preview-title').innerText()) === 'PREVIEW · 12 pts');
    await page.getByRole('button', { name: 'Next', exact: true }).last().click();
    await page.getByRole('button', { name: 'Create campaign' }).click();
    await page.waitForURL('**/campaigns');
    const rows = await until('the stored campaign', async () => {
      const r = await queryPageDb<{ id: string; params: string }>(page, 'SELECT id, params FROM campaigns');
      return r.length > 0 ? r : null;
    });
    const params = JSON.parse(rows[0]!.params);
    // East of Italy by more than half the world: the western hemisphere, in range.
    assert.ok(params.centerLon >= -180 && params.centerLon < 0, `centre longitude ${params.centerLon}`);
    // Placed as every view counts it: started, it has a next point to navigate to.
    await page.getByTestId('campaign-card').first().getByRole('button').first().click();
    await page.getByRole('button', { name: 'Start campaign' }).click();
    await page.getByRole('button', { name: 'Navigate to next point' }).waitFor({ timeout: 15_000 });
    assert.deepEqual(errors, []);
    await routes.release();
  });

  for (const [style, tiles] of [
    ['abort', 'ok'],
    ['not-json', 'ok'],
    ['404', 'garbage'],
    ['ok', '500'],
    ['hang', 'ok'],
  ] as [StyleAnswer, TileAnswer][]) {
    it(`a style answering "${style}" with tiles "${tiles}": the overlays are drawn all the same`, { timeout: 60_000 }, async () => {
      const { page, routes, errors } = await openWith(style, tiles);
      const box = await placePlan(page);
      // A hung style gives way after 8 s.
      await until('the plan drawn in the accent colour', async () => (await pixelsNear(page, box, ACCENT)) > 50, { timeoutMs: 20_000 });
      // Without its style the map says that its base map is missing; with the style but no tiles it does not.
      const caption = box.getByTestId('map-base-missing');
      if (style === 'ok') assert.equal(await caption.count(), 0);
      else assert.equal(await caption.innerText(), 'Base map unavailable (offline?)');
      assert.deepEqual(errors, []);
      await routes.release();
    });
  }

  it('satellite tiles are asked for at z/y/x, never beyond zoom 18', { timeout: 60_000 }, async () => {
    const { page, routes } = await openWith();
    const box = await placePlan(page);
    await page.getByRole('tab', { name: 'Satellite' }).click();
    await until('satellite tiles', () => routes.requests.filter((u) => u.startsWith(IMAGERY_HOST)).length >= 4, { timeoutMs: 15_000 });
    await until('the plan drawn again', async () => (await pixelsNear(page, box, ACCENT)) > 50, { timeoutMs: 15_000 });
    // The plan is drawn before the map has asked for every tile of its deepest zoom: on a loaded machine the
    // last requests come later.
    const deepest = /\/tile\/18\//;
    await until('the plan seen at the deepest zoom', () => routes.requests.some((u) => u.startsWith(IMAGERY_HOST) && deepest.test(u)), { timeoutMs: 15_000 });
    const tiles = routes.requests.filter((u) => u.startsWith(IMAGERY_HOST));
    for (const url of tiles) {
      const m = /\/ArcGIS\/rest\/services\/World_Imagery\/MapServer\/tile\/(\d+)\/(\d+)\/(\d+)$/.exec(url);
      assert.ok(m, `tile address ${url}`);
      const [z, y, x] = m.slice(1).map(Number) as [number, number, number];
      assert.ok(z <= 18, `zoom ${z}`);
      assert.ok(x < 2 ** z && y < 2 ** z, `tile ${z}/${y}/${x} exists`);
    }
    assert.equal((await webglStats(page)).live, 1);
  });

  it('the Campaign screen: the method switch keeps the map, the style switch leaves one canvas', { timeout: 90_000 }, async () => {
    const { page, routes } = await openWith();
    await importBackup(page, campaignBackup([{ id: 'c1', name: 'Solfatara', centerLat: 40.827, centerLon: 14.139 }], 20));
    await page.goto('/campaign/c1');
    const canvas = page.locator('canvas.maplibregl-canvas');
    await canvas.waitFor();
    await page.evaluate(`document.querySelector('canvas.maplibregl-canvas').dataset.first = 'yes'`);
    await page.getByRole('tab', { name: 'Kriging' }).click();
    await page.getByRole('tab', { name: 'Contour' }).click();
    await page.getByRole('button', { name: 'Points' }).click();
    assert.equal(await page.locator('canvas.maplibregl-canvas[data-first="yes"]').count(), 1);
    await page.getByRole('tab', { name: 'Streets' }).click();
    await until('the streets style', () => routes.requests.some((u) => u.endsWith('/styles/bright')));
    await until('one canvas, a new one', async () => (await canvas.count()) === 1 && (await page.locator('canvas[data-first]').count()) === 0);
    await keepScreenshot(page, 'maps-campaign-screen');
    assert.equal((await webglStats(page)).lost, 0);
  });

  it('the Campaign screen of 60 acquisitions: rows out of view are left undrawn until scrolled to, and still open their review', { timeout: 90_000 }, async () => {
    const { page } = await openWith();
    await importBackup(page, campaignBackup([{ id: 'c1', name: 'Solfatara', centerLat: 40.827, centerLon: 14.139 }], 60));
    await page.goto('/campaign/c1');
    const rows = page.getByTestId('acquisition-row');
    await until('60 rows', async () => (await rows.count()) === 60, { timeoutMs: 30_000 });
    // The store lists the newest first: the last row is the first acquisition, at A1.
    const last = rows.last();
    // What a row shows is skipped by the page's rendering while the row is out of view (the row itself keeps its box).
    const drawn = () => last.getByTestId('acquisition-flux').evaluate((el) => el.checkVisibility({ contentVisibilityAuto: true }));
    assert.match(await last.textContent() ?? '', /^A1/, 'the row is in the page with its text');
    assert.equal(await drawn(), false, 'a row below the view is not drawn');
    await last.scrollIntoViewIfNeeded();
    await until('the row drawn once in view', drawn, { timeoutMs: 15_000 });
    await last.getByRole('button', { name: 'Acquisitions A1' }).click();
    await until('the review of that acquisition', async () => /\/review\/\d+$/.test(page.url()), { timeoutMs: 15_000 });
  });

  it('50 campaign cards scrolled through: the cards in view get their pictures at rest, all drawn by one map, no context lost', { timeout: 240_000 }, async () => {
    const { page } = await openWith('ok', 'ok', { width: 540, height: 900 });
    const campaigns = Array.from({ length: 50 }, (_, i) => ({ id: `c${i}`, name: `Campaign ${i}`, centerLat: 40 + i / 100, centerLon: 14 }));
    await importBackup(page, campaignBackup(campaigns, 20));
    await page.goto('/campaigns');
    await until('50 cards', async () => (await page.getByTestId('campaign-card').count()) === 50, { timeoutMs: 30_000 });
    const scroller = page.locator('[data-screen="scroll"]');
    // The copy of the map (a canvas) at first, then an image of it.
    const pictureOf = '[data-testid="map-picture"] > *';
    // Every card map wholly in the scroller's view shows its picture.
    const inViewReady = () =>
      scroller.evaluate((el, picture) => {
        const view = el.getBoundingClientRect();
        const boxes = Array.from(el.querySelectorAll<HTMLElement>('[data-testid="card-map"]')).filter((b) => {
          const r = b.getBoundingClientRect();
          return r.top >= view.top && r.bottom <= view.bottom;
        });
        return boxes.length > 0 && boxes.every((b) => b.querySelector(picture) !== null);
      }, pictureOf) as Promise<boolean>;
    let peak = 0;
    for (let step = 0; step < 60; step++) {
      await until(`the cards in view drawn at step ${step}`, inViewReady, { timeoutMs: 60_000 });
      const stats = await webglStats(page);
      peak = Math.max(peak, stats.live);
      assert.ok(stats.live <= 1, `maps live ${stats.live} at step ${step}`);
      assert.equal(stats.lost, 0, `contexts lost at step ${step}`);
      const atEnd = (await scroller.evaluate((el) => {
        el.scrollBy(0, 400);
        return el.scrollTop + el.clientHeight >= el.scrollHeight - 1;
      })) as boolean;
      if (atEnd) break;
    }
    // The page's WebGL probe, and the one map, which leaves the page between pictures.
    assert.ok(peak <= 1, `maps in the page at the peak: ${peak}`);
    assert.ok((await webglStats(page)).made <= 2, 'one WebGL context made for all the cards');
    // The cards scrolled by keep their pictures, and a picture shows the card's map: its surface in colour.
    const pictures = await page.locator(`[data-testid="card-map"] ${pictureOf}`).count();
    assert.ok(pictures >= 10, `pictures kept: ${pictures}`);
    const last = page.getByTestId('card-map').last();
    await last.scrollIntoViewIfNeeded();
    assert.ok((await colourfulPixels(page, last)) > 200, "the last card's picture shows its surface");
    await keepScreenshot(page, 'maps-campaign-list');
  });

  it('base tiles that never answer: each card shows its surface at once, and a resized card a picture at its new size', { timeout: 90_000 }, async () => {
    const { page, routes } = await openWith('ok', 'hang', { width: 540, height: 900 });
    await importBackup(page, campaignBackup([0, 1, 2].map((i) => ({ id: `h${i}`, name: `Held ${i}`, centerLat: 40.8 + i / 100, centerLon: 14.1 })), 8));
    await page.goto('/campaigns');
    const maps = page.getByTestId('card-map');
    await until('3 cards', async () => (await maps.count()) === 3, { timeoutMs: 30_000 });
    const inView = await page.locator('[data-screen="scroll"]').evaluate((el) => {
      const view = el.getBoundingClientRect();
      return Array.from(el.querySelectorAll('[data-testid="card-map"]')).filter((b) => b.getBoundingClientRect().bottom <= view.bottom).length;
    });
    assert.ok(inView >= 2, `cards wholly in view: ${inView}`);
    // Well within the 20 s after which a picture waiting for its tiles is given up.
    await until('the surfaces of the cards in view', async () => {
      const counts = await colourfulPixelsIn(page, await Promise.all(Array.from({ length: inView }, async (_, i) => (await maps.nth(i).boundingBox())!)));
      return counts.every((n) => n > 200);
    }, { timeoutMs: 15_000 });
    assert.ok(routes.held.length > 0, 'tiles were asked for and held');
    // The picture's own pixels, against its box: drawn at the box's size, in device pixels.
    const pictureFits = () =>
      maps.first().evaluate((box) => {
        const shown = box.querySelector<HTMLCanvasElement | HTMLImageElement>('[data-testid="map-picture"] > *');
        if (!shown) return null;
        const width = shown instanceof HTMLImageElement ? shown.naturalWidth : shown.width;
        const wanted = Math.round(Math.round(box.getBoundingClientRect().width) * devicePixelRatio);
        return { width, wanted };
      });
    const before = await pictureFits();
    assert.ok(before && before.width === before.wanted, `picture ${JSON.stringify(before)}`);
    await page.setViewportSize({ width: 760, height: 900 });
    const after = await until('a picture at the new size', async () => {
      const fit = await pictureFits();
      return fit && fit.wanted > before.wanted && fit.width === fit.wanted ? fit : null;
    }, { timeoutMs: 15_000 });
    assert.ok(after.width > before.width);
    await keepScreenshot(page, 'maps-cards-tiles-held');
    await routes.release();
  });

  it('Navigate follows the browser position', { timeout: 90_000 }, async () => {
    const { page, context } = await openWith();
    // One acquisition, at A1: the next point is A2.
    await importBackup(page, campaignBackup([{ id: 'nav', name: 'Pisciarelli', status: 'active', centerLat: 40.83, centerLon: 14.14 }], 1));
    await context.grantPermissions(['geolocation']);
    await context.setGeolocation({ latitude: 40.829, longitude: 14.14 });
    await page.goto('/campaign-navigate/nav');
    const guidance = page.getByTestId('navigate-guidance');
    await guidance.waitFor({ timeout: 15_000 });
    assert.equal(await page.getByTestId('navigate-label').innerText(), 'A2');
    const first = await guidance.innerText();
    assert.match(first, /^\d+ m\n?N/);
    await until('the position drawn', async () => (await pixelsNear(page, page.getByTestId('wayfinding-map'), INFO, 30)) > 20, { timeoutMs: 15_000 });
    assert.ok((await pixelsNear(page, page.getByTestId('wayfinding-map'), ACCENT, 30)) > 20, 'the target drawn');
    // The system goes dark and the theme follows: the same map draws the target, the position and the line in
    // the dark theme's colours.
    await page.emulateMedia({ colorScheme: 'dark' });
    const map = page.getByTestId('wayfinding-map');
    await until('the position drawn in the dark theme', async () => (await pixelsNear(page, map, DARK_INFO, 30)) > 20, { timeoutMs: 15_000 });
    assert.ok((await pixelsNear(page, map, DARK_ACCENT, 30)) > 20, 'the target drawn in the dark theme');
    await page.emulateMedia({ colorScheme: 'light' });
    await context.setGeolocation({ latitude: 40.83, longitude: 14.15 });
    await until('guidance from the new position', async () => /W/.test(await guidance.innerText()), { timeoutMs: 15_000 });
    assert.match(await guidance.innerText(), /\bkm|\d+ m/);
    await keepScreenshot(page, 'maps-navigate');
  });
});
