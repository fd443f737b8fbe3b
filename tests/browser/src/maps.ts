// The map services answered from tests/fixtures/map, campaign data brought in as a backup file, and what the
// maps drew, read from outside the page.
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { crc32 } from 'node:zlib';
import type { BrowserContext, Locator, Page, Route } from 'playwright-core';
import { seedAcquisitions, seedCampaignRecords, type SeedCampaign } from './map-seed.js';
import { top } from './paths.js';

export type { SeedCampaign };

/** The build's map services (ui/src/lib/map/config.ts, settings of the build). */
export const STYLE_HOST = process.env.VITE_MAP_STYLE_HOST || 'https://tiles.openfreemap.org';
export const IMAGERY_HOST = process.env.VITE_MAP_IMAGERY_HOST || 'https://server.arcgisonline.com';
/** The interface's terrain style (ui/src/lib/map/styles.ts), from the style service. */
export const TERRAIN_STYLE = `${STYLE_HOST}/styles/liberty`;

const fixtures = join(top, 'tests', 'fixtures', 'map');
const STYLE = readFileSync(join(fixtures, 'style.json'), 'utf8');
const BASE_TILE = readFileSync(join(fixtures, 'base-tile.png'));
const SATELLITE_TILE = readFileSync(join(fixtures, 'satellite-tile.png'));
/** The host the fixture's style names for its base tiles: the style service's own, by default. */
const FIXTURE_STYLE_HOST = 'https://tiles.openfreemap.org';

export interface FixtureFile {
  kind: 'style' | 'tile';
  contentType: string;
  body: Buffer;
}

/**
 * What the fixture answers for a path of the style service at `host`: one of its base tiles, else the style,
 * its tiles on that same host.
 */
export function styleServiceFile(path: string, host: string): FixtureFile {
  if (path.includes('/fixture/tiles/')) return { kind: 'tile', contentType: 'image/png', body: BASE_TILE };
  return { kind: 'style', contentType: 'application/json', body: Buffer.from(STYLE.replaceAll(FIXTURE_STYLE_HOST, host)) };
}

/** What the fixture answers for every path of the imagery service: its satellite tile. */
export const IMAGERY_FILE: FixtureFile = { kind: 'tile', contentType: 'image/png', body: SATELLITE_TILE };

export type StyleAnswer = 'ok' | 'abort' | 'hang' | 'not-json' | '404';
export type TileAnswer = 'ok' | '500' | 'garbage' | 'hang';

export interface MapRoutes {
  /** every map request's address, in order */
  requests: string[];
  /** requests held unanswered (a style or tiles that "hang"); answered with an abort when the test ends */
  held: Route[];
  release(): Promise<void>;
}

/** Answers the two map services for every page of the context; nothing of theirs reaches the network. */
export async function routeMaps(context: BrowserContext, style: StyleAnswer = 'ok', tiles: TileAnswer = 'ok'): Promise<MapRoutes> {
  const routes: MapRoutes = {
    requests: [],
    held: [],
    release: async () => {
      for (const r of routes.held.splice(0)) await r.abort().catch(() => undefined);
    },
  };
  const tile = async (route: Route, body: Buffer) => {
    if (tiles === 'hang') {
      routes.held.push(route);
      return;
    }
    if (tiles === '500') return route.fulfill({ status: 500, body: 'no' });
    if (tiles === 'garbage') return route.fulfill({ status: 200, contentType: 'image/png', body: Buffer.from('not an image at all') });
    return route.fulfill({ status: 200, contentType: 'image/png', body });
  };
  await context.route(`${STYLE_HOST}/**`, async (route) => {
    const url = route.request().url();
    routes.requests.push(url);
    const file = styleServiceFile(new URL(url).pathname, STYLE_HOST);
    if (file.kind === 'tile') return tile(route, file.body);
    switch (style) {
      case 'abort':
        return route.abort('connectionrefused');
      case 'hang':
        routes.held.push(route);
        return;
      case 'not-json':
        return route.fulfill({ status: 200, contentType: 'application/json', body: '<html>portal login</html>' });
      case '404':
        return route.fulfill({ status: 404, body: 'not found' });
      default:
        return route.fulfill({ status: 200, contentType: file.contentType, body: file.body });
    }
  });
  await context.route(`${IMAGERY_HOST}/**`, async (route) => {
    routes.requests.push(route.request().url());
    return tile(route, IMAGERY_FILE.body);
  });
  return routes;
}

/** Counts WebGL contexts made and lost in the page; installed before its scripts. */
export const WEBGL_COUNTER = String.raw`
(() => {
  const made = new WeakSet();
  const stats = { made: 0, lost: 0 };
  const original = HTMLCanvasElement.prototype.getContext;
  HTMLCanvasElement.prototype.getContext = function (type, ...rest) {
    const ctx = original.call(this, type, ...rest);
    if (ctx && /webgl/.test(String(type)) && !made.has(this)) {
      made.add(this);
      stats.made++;
      // Only a map still on the page counts: a map taken away gives its context back on purpose, and the
      // page's WebGL probe is never on it.
      this.addEventListener('webglcontextlost', () => {
        if (this.isConnected) stats.lost++;
      });
    }
    return ctx;
  };
  window.__webgl = stats;
})();
`;

/** The counts of WEBGL_COUNTER and the maps' canvases live on the page, as a page expression. */
export const WEBGL_STATS = `({ ...window.__webgl, live: document.querySelectorAll('canvas.maplibregl-canvas').length })`;

export interface WebglStats {
  made: number;
  lost: number;
  live: number;
}

export async function webglStats(page: Page): Promise<WebglStats> {
  return (await page.evaluate(WEBGL_STATS)) as WebglStats;
}

type Box = { x: number; y: number; width: number; height: number };

/**
 * How many pixels of each box of the page pass `test` (a JavaScript expression over r, g and b), counted by the
 * page itself from one screenshot of them all: the WebGL canvas keeps no drawing buffer to read.
 */
async function countPixelsIn(page: Page, boxes: Box[], test: string): Promise<number[]> {
  const shown = boxes.filter((b) => b.width >= 1 && b.height >= 1);
  if (shown.length === 0) return boxes.map(() => 0);
  const x = Math.min(...shown.map((b) => b.x));
  const y = Math.min(...shown.map((b) => b.y));
  const clip = { x, y, width: Math.max(...shown.map((b) => b.x + b.width)) - x, height: Math.max(...shown.map((b) => b.y + b.height)) - y };
  // A clip of the page, not an element screenshot: that one first waits for the element to stand still.
  const png = (await page.screenshot({ clip })).toString('base64');
  const within = boxes.map((b) => ({ x: b.x - x, y: b.y - y, width: b.width, height: b.height }));
  return (await page.evaluate(
    `new Promise((resolve, reject) => {
      const img = new Image();
      img.onload = () => {
        const c = document.createElement('canvas');
        c.width = img.width; c.height = img.height;
        const g = c.getContext('2d');
        g.drawImage(img, 0, 0);
        const k = img.width / ${clip.width};
        resolve(${JSON.stringify(within)}.map((box) => {
          const left = Math.round(box.x * k), top = Math.round(box.y * k);
          const w = Math.round(box.width * k), h = Math.round(box.height * k);
          if (w < 1 || h < 1) return 0;
          const d = g.getImageData(left, top, w, h).data;
          let n = 0;
          for (let i = 0; i < d.length; i += 4) {
            const r = d[i], g = d[i + 1], b = d[i + 2];
            if (${test}) n++;
          }
          return n;
        }));
      };
      img.onerror = () => reject(new Error('screenshot not readable'));
      img.src = 'data:image/png;base64,${png}';
    })`,
  )) as number[];
}

async function countPixels(page: Page, element: Locator, test: string): Promise<number> {
  const box = await element.boundingBox();
  if (!box) return 0;
  return (await countPixelsIn(page, [box], test))[0]!;
}

/** Pixels within `tolerance` of the colour in every channel. */
export function pixelsNear(page: Page, element: Locator, rgb: [number, number, number], tolerance = 40): Promise<number> {
  const [r, g, b] = rgb;
  return countPixels(page, element, `Math.abs(r - ${r}) <= ${tolerance} && Math.abs(g - ${g}) <= ${tolerance} && Math.abs(b - ${b}) <= ${tolerance}`);
}

const COLOURFUL = 'Math.max(r, g, b) - Math.min(r, g, b) > 90';

/** Strongly coloured pixels: the flux surface and the points, not the pale base. */
export function colourfulPixels(page: Page, element: Locator): Promise<number> {
  return countPixels(page, element, COLOURFUL);
}

/** The strongly coloured pixels of each box, from one screenshot. */
export function colourfulPixelsIn(page: Page, boxes: Box[]): Promise<number[]> {
  return countPixelsIn(page, boxes, COLOURFUL);
}

/** A ZIP of stored (uncompressed) entries. */
export function zipStored(files: Record<string, string>): Buffer {
  const locals: Buffer[] = [];
  const centrals: Buffer[] = [];
  let offset = 0;
  for (const [name, text] of Object.entries(files)) {
    const data = Buffer.from(text, 'utf8');
    const nameBytes = Buffer.from(name, 'utf8');
    const crc = crc32(data);
    const local = Buffer.alloc(30);
    local.writeUInt32LE(0x04034b50, 0);
    local.writeUInt16LE(20, 4);
    local.writeUInt32LE(crc, 14);
    local.writeUInt32LE(data.length, 18);
    local.writeUInt32LE(data.length, 22);
    local.writeUInt16LE(nameBytes.length, 26);
    const central = Buffer.alloc(46);
    central.writeUInt32LE(0x02014b50, 0);
    central.writeUInt16LE(20, 4);
    central.writeUInt16LE(20, 6);
    central.writeUInt32LE(crc, 16);
    central.writeUInt32LE(data.length, 20);
    central.writeUInt32LE(data.length, 24);
    central.writeUInt16LE(nameBytes.length, 28);
    central.writeUInt32LE(offset, 42);
    locals.push(local, nameBytes, data);
    centrals.push(central, nameBytes);
    offset += local.length + nameBytes.length + data.length;
  }
  const centralSize = centrals.reduce((s, b) => s + b.length, 0);
  const end = Buffer.alloc(22);
  end.writeUInt32LE(0x06054b50, 0);
  end.writeUInt16LE(Object.keys(files).length, 8);
  end.writeUInt16LE(Object.keys(files).length, 10);
  end.writeUInt32LE(centralSize, 12);
  end.writeUInt32LE(offset, 16);
  return Buffer.concat([...locals, ...centrals, end]);
}

/** A backup of the seeded campaigns (see seedAcquisitions), as the Archive's Import reads it. */
export function campaignBackup(campaigns: SeedCampaign[], perCampaign: number, seriesLength = 2): Buffer {
  return zipStored({ 'data.json': JSON.stringify(seedAcquisitions(campaigns, perCampaign, seriesLength)), 'campaigns.json': JSON.stringify(seedCampaignRecords(campaigns)) });
}

/** Imports a backup through the Archive screen's Import button. */
export async function importBackup(page: Page, bytes: Buffer): Promise<void> {
  await page.goto('/archive');
  const chooser = page.waitForEvent('filechooser');
  await page.getByRole('button', { name: 'Import', exact: true }).click();
  await (await chooser).setFiles({ name: 'seed.sluicedb', mimeType: 'application/octet-stream', buffer: bytes });
  await page.getByText(/^Imported \d+/).waitFor();
}
