// The map bench of bench-maps.ts in the real application (WebKitGTK under Xvfb, driven by WebKitWebDriver): the
// Campaign screen with 300 measurements and the Campaigns list of 50 × 20, each against bare maps of the same
// style, size and view drawn in the same run (the screen also against one with the flux map's overlays), with the
// same lines printed. The application is a build of its own that embeds an interface built for map services on
// loopback (VITE_MAP_STYLE_HOST, VITE_MAP_IMAGERY_HOST), with the bare page put into it; this bench answers those
// services from tests/fixtures/map. A benchmark: it prints figures and judges nothing.
//   bench-maps-webkit.ts bare <interface folder>             puts the bare page into a built interface
//   bench-maps-webkit.ts run <screen image> <list image>     the bench, the campaigns' database images given
// Times to "drawn" are polled from the window's screenshots (an element's screenshot of a WebGL canvas comes back
// black in WebKitGTK), so they carry up to one screenshot's time; each screenshot has the page repaint one pixel
// of its own, without which a page at rest painted without GL is never pictured (see e2e/src/screenshot.ts).
import { createServer, type Server } from 'node:http';
import { App, Sandbox } from '../../e2e/src/app.js';
import { OPEN_IMAGE_DB, serveImage } from '../../e2e/src/image-db.js';
import { countNear, countWhere, readPng, type Picture, type Rect } from '../../e2e/src/png.js';
import { windowScreenshot } from '../../e2e/src/screenshot.js';
import { BASE_TILE_RGB, bareMapDrawn, writeBarePage, type BareMapOptions } from './bare-map.js';
import { bareLine, cardsLine, contextsLine, dragLine, firstVisitLine, loadLine, median, overlaysLines, ratioLine, RUNS, screenLine, SCROLL_MS, SCROLL_STEP_PX, scrollLine, type ScrollFrames } from './map-bench-lines.js';
import { CAMPAIGN_LIST_SEED, CAMPAIGN_SCREEN_SEED, seededArea, seededOverlays } from './map-seed.js';
import { IMAGERY_FILE, IMAGERY_HOST, STYLE_HOST, styleServiceFile, TERRAIN_STYLE, WEBGL_COUNTER, WEBGL_STATS, type FixtureFile, type WebglStats } from './maps.js';
import { PAGE_HELPERS } from './page-helpers.js';
import { until } from './wait.js';

const SITE = 'sluice://localhost';
/** The window sizes of the Chromium bench's pages: its default for the screen, a phone's for the list. */
const SCREEN_WINDOW = { width: 1280, height: 860 };
const LIST_WINDOW = { width: 540, height: 900 };
/** A figure, not a test: on a loaded machine a step may take long, and the figure says so. */
const STEP_TIMEOUT_MS = 180_000;

/** Answers one map service on its loopback port, from the fixture. */
function serveMapService(host: string, answer: (path: string) => FixtureFile): Promise<Server> {
  const url = new URL(host);
  const server = createServer((req, res) => {
    const file = answer(new URL(req.url ?? '/', host).pathname);
    res.writeHead(200, { 'Content-Type': file.contentType, 'Content-Length': file.body.length, 'Access-Control-Allow-Origin': '*' });
    res.end(file.body);
  });
  return new Promise((resolve, reject) => {
    server.once('error', reject);
    server.listen(Number(url.port), url.hostname, () => resolve(server));
  });
}

const isColourful = (r: number, g: number, b: number) => Math.max(r, g, b) - Math.min(r, g, b) > 90;

/** The window's picture. */
async function screenshot(app: App): Promise<Picture> {
  return readPng(Buffer.from(await windowScreenshot(app.session), 'base64'));
}

/** The element's box in the window's picture (device pixels), or null while there is none. */
function boxOf(app: App, css: string): Promise<Rect | null> {
  return app.session.execute<Rect | null>(
    `const el = document.querySelector(arguments[0]); if (!el) return null;
     const r = el.getBoundingClientRect(), k = window.devicePixelRatio;
     return { x: r.x * k, y: r.y * k, width: r.width * k, height: r.height * k };`,
    [css],
  );
}

/** Through the bottom bar, as the operator goes: pressed as a click on the tab itself, as a tour's card may lie over the bar. */
async function tab(app: App, route: '/archive' | '/campaigns'): Promise<void> {
  await app.session.execute(`document.querySelector('[data-testid="bottom-bar"] [data-route="${route}"]').click();`);
}

/** The cards' maps in view drawn: those whose map box lies wholly inside the window. */
async function cardsInViewDrawn(app: App): Promise<void> {
  await until('a card map', () => boxOf(app, '[data-testid="card-map"]'), { timeoutMs: STEP_TIMEOUT_MS, everyMs: 20 });
  await until('the cards in view drawn', async () => {
    const boxes = await app.session.execute<Rect[]>(
      `const k = window.devicePixelRatio, boxes = [];
       for (const el of document.querySelectorAll('[data-testid="card-map"]')) {
         const r = el.getBoundingClientRect();
         if (r.bottom > window.innerHeight) break;
         boxes.push({ x: r.x * k, y: r.y * k, width: r.width * k, height: r.height * k });
       }
       return boxes;`,
    );
    const picture = await screenshot(app);
    return boxes.every((b) => countWhere(picture, b, isColourful) >= 200);
  }, { timeoutMs: 120_000, everyMs: 20 });
}

const SURFACE = '[data-testid="campaign-body"] [data-testid="flux-heatmap"]';

/** From a press on the campaign's card, the list drawn and at rest, to its surface on the screen. */
async function openCampaignTimed(app: App): Promise<number> {
  await tab(app, '/campaigns');
  await cardsInViewDrawn(app);
  const card = await app.session.find('[data-testid="campaign-card"] [role="button"]');
  await app.session.execute('window.__mapPageEvents && (window.__mapPageEvents.pressedAt = Math.round(performance.now()));');
  const start = Date.now();
  await app.session.click(card);
  let seen = 0;
  try {
    await until('the surface drawn', async () => {
      const box = await boxOf(app, SURFACE);
      seen = box === null ? 0 : countWhere(await screenshot(app), box, isColourful);
      return seen > 2000;
    }, { timeoutMs: 30_000, everyMs: 20 });
  } catch (e) {
    throw new Error(`${(e as Error).message}; colourful pixels last seen ${seen}; ${await surfaceDiagnosis(app)}`);
  }
  return Date.now() - start;
}

/**
 * Records, for a diagnosis, what may take a map's drawing away: the page's visibility changes, the renderer's
 * workers made and ended, the WebGL contexts lost (on the page or not), and the page's uncaught errors.
 */
const PAGE_EVENTS = String.raw`
(() => {
  const events = { visibility: [], workersMade: 0, workersEnded: 0, contextsLost: 0, errors: [] };
  window.__mapPageEvents = events;
  const at = () => Math.round(performance.now());
  document.addEventListener('visibilitychange', () => events.visibility.push(document.visibilityState + '@' + at()));
  const Original = window.Worker;
  window.Worker = class extends Original {
    constructor(...args) { super(...args); events.workersMade++; }
    terminate() { events.workersEnded++; return super.terminate(); }
  };
  document.addEventListener('webglcontextlost', () => events.contextsLost++, true);
  // Each canvas's draw calls and the time of its latest: whether its map went on drawing, and when it stopped.
  const draws = new WeakMap();
  window.__mapDraws = (canvas) => draws.get(canvas) || { calls: 0, last: null };
  for (const Context of [window.WebGLRenderingContext, window.WebGL2RenderingContext]) {
    if (!Context) continue;
    for (const name of ['drawArrays', 'drawElements', 'clear']) {
      const original = Context.prototype[name];
      Context.prototype[name] = function (...args) {
        const record = draws.get(this.canvas) || { calls: 0, last: null };
        record.calls++;
        record.last = at();
        draws.set(this.canvas, record);
        return original.apply(this, args);
      };
    }
  }
  window.addEventListener('error', (e) => events.errors.length < 10 && events.errors.push(String(e.message) + '@' + at()));
  window.addEventListener('unhandledrejection', (e) => events.errors.length < 10 && events.errors.push('rejection ' + String(e.reason && e.reason.message || e.reason) + '@' + at()));
})();
`;

/**
 * What the page holds when its surface is not seen: each map canvas's size and what a copy of it shows (what
 * the renderer drew, whatever the window shows), whether animation frames still come, and what the window
 * shows once the canvas is made to be painted again.
 */
async function surfaceDiagnosis(app: App): Promise<string> {
  const page = await app.session
    .evaluate<unknown>(
      `const colourful = (c) => {
         const copy = document.createElement('canvas');
         copy.width = c.width; copy.height = c.height;
         const g = copy.getContext('2d');
         g.drawImage(c, 0, 0);
         const d = g.getImageData(0, 0, copy.width, copy.height).data;
         let n = 0, opaque = 0;
         for (let i = 0; i < d.length; i += 4) {
           if (d[i + 3] > 0) opaque++;
           if (Math.max(d[i], d[i + 1], d[i + 2]) - Math.min(d[i], d[i + 1], d[i + 2]) > 90) n++;
         }
         return { colourful: n, opaque };
       };
       const canvases = [...document.querySelectorAll('canvas.maplibregl-canvas')].map((c) => {
         const r = c.getBoundingClientRect();
         return { inSurface: !!c.closest(${JSON.stringify(SURFACE)}), connected: c.isConnected, css: [Math.round(r.width), Math.round(r.height)], buffer: [c.width, c.height], draws: window.__mapDraws(c), ...colourful(c) };
       });
       const frames = await new Promise((resolve) => {
         let n = 0;
         const end = performance.now() + 500;
         const step = (t) => (t > end ? resolve(n) : (n++, requestAnimationFrame(step)));
         requestAnimationFrame(step);
         setTimeout(() => resolve(n), 2000);
       });
       return { now: Math.round(performance.now()), visibility: document.visibilityState, framesIn500ms: frames, canvases, events: window.__mapPageEvents };`,
    )
    .catch((e: unknown) => `page not read: ${String(e)}`);
  // Made to be painted again: a change of its own style, not of what it drew.
  await app.session.execute(`const c = document.querySelector(${JSON.stringify(`${SURFACE} canvas`)}); if (c) c.style.opacity = '0.999';`).catch(() => undefined);
  const box = await boxOf(app, SURFACE).catch(() => null);
  const seenIn = async () => {
    if (!box) return null;
    const picture = await screenshot(app);
    return { colourful: countWhere(picture, box, isColourful), base: countNear(picture, box, BASE_TILE_RGB, 6) };
  };
  const repainted = await seenIn();
  // Made to draw again: its box a pixel narrower has the renderer draw a whole new frame of the same view.
  await app.session.execute(`const c = document.querySelector(${JSON.stringify(`${SURFACE} [data-map-canvas]`)}); if (c) c.style.right = '1px';`).catch(() => undefined);
  await new Promise((r) => setTimeout(r, 3000));
  const redrawn = await seenIn();
  return `page ${JSON.stringify(page)}; once the canvas is painted again ${JSON.stringify(repainted)}; once the map drew again ${JSON.stringify(redrawn)}`;
}

async function frames(app: App, during: () => Promise<void>): Promise<number[]> {
  await app.session.execute('window.__sluiceTest.frames.start();');
  await during();
  return app.session.execute<number[]>('return window.__sluiceTest.frames.stop();');
}

const webglStats = (app: App) => app.session.execute<WebglStats>(`return ${WEBGL_STATS};`);

/** Puts the campaigns' image into the page's storage, where the interface keeps it. */
async function putImage(app: App, image: string): Promise<void> {
  const served = await serveImage(image);
  try {
    await app.session.evaluate(
      `${OPEN_IMAGE_DB}
       const bytes = new Uint8Array(await (await fetch(args[0])).arrayBuffer());
       const db = await openImageDb();
       await putImage(db, bytes);
       db.close();`,
      [served.url],
    );
  } finally {
    served.server.close();
  }
}

/** Loads of the page the seeding may take (see startWith). */
const SEED_LOADS = 3;

/**
 * Starts the application with the campaigns' image in its storage (written as the interface keeps it, then the
 * page loaded afresh), its window at `size`, the WebGL counter and the frame recorder installed, on the
 * Campaigns list once it shows the seeded campaigns. Now and then the page loaded afresh lists the image's
 * acquisitions but none of its campaigns; the image is then put again, and the lines say how many loads it took.
 */
async function startWith(sandbox: Sandbox, image: string, campaigns: number, size: { width: number; height: number }): Promise<App> {
  const app = await App.start(sandbox);
  try {
    await app.session.setScriptTimeout(STEP_TIMEOUT_MS);
    await app.session.setWindowSize(size.width, size.height);
    for (let load = 1; ; load++) {
      await putImage(app, image);
      await app.session.navigate(`${SITE}/archive`);
      await app.pageReady();
      await app.session.execute(`${WEBGL_COUNTER}; ${PAGE_EVENTS}; ${PAGE_HELPERS}`);
      await tab(app, '/campaigns');
      const shown = await until('the seeded campaigns listed', () =>
        app.session.execute<number | false>(
          `const n = document.querySelectorAll('[data-testid="campaign-card"]').length;
           return n === arguments[0] || (n === 0 && document.body.innerText.includes('No campaigns yet')) ? n : false;`,
          [campaigns],
        ),
      { timeoutMs: STEP_TIMEOUT_MS, everyMs: 50 });
      if (shown === campaigns) {
        if (load > 1) console.log(`  (the seeded campaigns listed after ${load} loads of the page with the image)`);
        return app;
      }
      if (load === SEED_LOADS) throw new Error(`the seeded campaigns were not listed after ${SEED_LOADS} loads of the page with the image`);
    }
  } catch (e) {
    await app.stop();
    throw e;
  }
}

/** Bare maps of that style, size and view, made one after another on the bare page: the times. */
async function bareMaps(app: App, options: BareMapOptions): Promise<number[]> {
  await app.session.navigate(`${SITE}/__bare/index.html`);
  await until('the bare page ready', () => app.session.execute<boolean>('return window.bareReady === true;'), { timeoutMs: 30_000 });
  const k = await app.session.execute<number>('return window.devicePixelRatio;');
  const box = { x: 0, y: 0, width: options.width * k, height: options.height * k };
  const times: number[] = [];
  for (let run = 0; run < RUNS; run++) {
    const start = Date.now();
    await app.session.execute(`window.bare.make(${JSON.stringify(options)});`);
    await until('the bare map drawn', async () => {
      const picture = await screenshot(app);
      const counts = options.overlays ? { base: 0, colourful: countWhere(picture, box, isColourful) } : { base: countNear(picture, box, BASE_TILE_RGB, 6) / (k * k), colourful: 0 };
      return bareMapDrawn(options, counts);
    }, { timeoutMs: 60_000, everyMs: 20 });
    times.push(Date.now() - start);
    await app.session.execute('window.bare.remove();');
  }
  return times;
}

/** The window's inner size, said beside the figures: the application's own chrome takes from the window. */
async function viewLine(app: App): Promise<string> {
  const [w, h, k] = await app.session.execute<[number, number, number]>('return [window.innerWidth, window.innerHeight, window.devicePixelRatio];');
  return `  (the web view ${w} × ${h}, device pixel ratio ${k})`;
}

/** The screen is measured first and the bare maps after: the application's window shows one page at a time. */
async function campaignScreen(app: App): Promise<void> {
  const seed = CAMPAIGN_SCREEN_SEED;
  // Once before timing: the renderer loaded, as it is after the first map the operator saw.
  await openCampaignTimed(app);
  console.log(await viewLine(app));
  const medians: Record<string, number> = {};
  for (const method of ['IDW', 'Kriging'] as const) {
    const times: number[] = [];
    for (let run = 0; run < RUNS; run++) {
      if (method === 'Kriging' && run === 0) {
        await app.session.execute(`[...document.querySelectorAll('[role="tab"]')].find((t) => t.textContent.trim() === 'Kriging').click();`);
      }
      times.push(await openCampaignTimed(app));
    }
    medians[method] = median(times);
    console.log(screenLine(method, times));
  }
  const rect = (await app.session.execute<Rect>(`const r = document.querySelector('${SURFACE}').getBoundingClientRect(); return { x: r.x, y: r.y, width: r.width, height: r.height };`))!;
  const cx = Math.round(rect.x + rect.width / 2);
  const cy = Math.round(rect.y + rect.height / 2);
  const drag = await frames(app, async () => {
    await app.session.mouse([{ type: 'pointerMove', origin: 'viewport', x: cx, y: cy }, { type: 'pointerDown', button: 0 }]);
    const end = Date.now() + 2000;
    for (let i = 0; Date.now() < end; i++) {
      await app.session.mouse([{ type: 'pointerMove', origin: 'viewport', x: Math.round(cx + 80 * Math.sin(i / 10)), y: Math.round(cy + 40 * Math.cos(i / 10)) }]);
    }
    await app.session.mouse([{ type: 'pointerUp', button: 0 }]);
  });
  const options = { style: TERRAIN_STYLE, width: Math.round(rect.width), height: Math.round(rect.height), box: seededArea(seed.campaigns[0]!, seed.perCampaign), padding: 18, interactive: true };
  const bareTimes = await bareMaps(app, options);
  console.log(bareLine(options, bareTimes));
  for (const method of ['IDW', 'Kriging'] as const) console.log(ratioLine(`Campaign screen, ${method}`, medians[method]!, median(bareTimes), 1.2));
  const overlaid = await bareMaps(app, { ...options, overlays: seededOverlays(seed.campaigns[0]!, seed.perCampaign) });
  for (const line of overlaysLines(options, overlaid, median(bareTimes), { 'Campaign screen, IDW': medians.IDW!, 'Campaign screen, Kriging': medians.Kriging! })) console.log(line);
  console.log(dragLine(drag));
}

async function campaignList(app: App): Promise<void> {
  const seed = CAMPAIGN_LIST_SEED;
  // Once before timing, as for the Campaign screen.
  await tab(app, '/campaigns');
  const firstStart = Date.now();
  await cardsInViewDrawn(app);
  const first = Date.now() - firstStart;
  console.log(await viewLine(app));
  const times: number[] = [];
  for (let run = 0; run < RUNS; run++) {
    await tab(app, '/archive');
    await until('the list gone', async () => (await boxOf(app, '[data-testid="campaign-card"]')) === null, { timeoutMs: STEP_TIMEOUT_MS, everyMs: 20 });
    const start = Date.now();
    await tab(app, '/campaigns');
    await cardsInViewDrawn(app);
    times.push(Date.now() - start);
  }
  console.log(cardsLine(times));
  console.log(firstVisitLine(first));
  const cardBox = (await app.session.execute<Rect>(`const r = document.querySelector('[data-testid="card-map"]').getBoundingClientRect(); return { x: r.x, y: r.y, width: r.width, height: r.height };`))!;
  const scrolled = await app.session.evaluate<ScrollFrames>(
    `return await window.__sluiceTest.frames.scroll('[data-screen="scroll"]', ${SCROLL_STEP_PX}, ${SCROLL_MS});`,
  );
  const stats = await webglStats(app);
  const options = { style: TERRAIN_STYLE, width: Math.round(cardBox.width), height: Math.round(cardBox.height), box: seededArea(seed.campaigns[0]!, seed.perCampaign), padding: 18, interactive: false };
  const bareTimes = await bareMaps(app, options);
  console.log(bareLine(options, bareTimes));
  console.log(ratioLine('Campaigns list, cards in view', median(times), median(bareTimes), 1.5));
  console.log(scrollLine(scrolled.intervals));
  console.log(contextsLine(scrolled.peakMaps, stats));
}

/** The web view's WebGL, or null when it has none. */
async function webglRenderer(app: App): Promise<string | null> {
  return app.session.execute<string | null>(
    `const gl = document.createElement('canvas').getContext('webgl2') || document.createElement('canvas').getContext('webgl');
     if (!gl) return null;
     const info = gl.getExtension('WEBGL_debug_renderer_info');
     return String(gl.getParameter(info ? info.UNMASKED_RENDERER_WEBGL : gl.RENDERER));`,
  );
}

async function run(screenImage: string, listImage: string): Promise<void> {
  console.log(loadLine());
  const services = [await serveMapService(STYLE_HOST, (path) => styleServiceFile(path, STYLE_HOST)), await serveMapService(IMAGERY_HOST, () => IMAGERY_FILE)];
  try {
    for (const [image, seed, size, measure] of [
      [screenImage, CAMPAIGN_SCREEN_SEED, SCREEN_WINDOW, campaignScreen],
      [listImage, CAMPAIGN_LIST_SEED, LIST_WINDOW, campaignList],
    ] as const) {
      const sandbox = new Sandbox();
      try {
        const app = await startWith(sandbox, image, seed.campaigns.length, size);
        try {
          const renderer = await webglRenderer(app);
          if (renderer === null) {
            console.log('WebGL is missing in the web view under Xvfb: no map is drawn, so there are no figures');
            return;
          }
          if (measure === campaignScreen) console.log(`WebGL in the web view: ${renderer}`);
          await measure(app);
        } finally {
          await app.stop();
        }
      } finally {
        sandbox.remove();
      }
    }
  } finally {
    for (const s of services) s.close();
    console.log(loadLine());
  }
}

const [mode, ...rest] = process.argv.slice(2);
if (mode === 'bare' && rest[0]) writeBarePage(rest[0]);
else if (mode === 'run' && rest[0] && rest[1]) await run(rest[0], rest[1]);
else throw new Error('usage: bench-maps-webkit.ts bare <interface folder> | run <screen image> <list image>');
