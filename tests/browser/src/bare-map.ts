// A bare map for the map bench to measure against: the renderer alone (the same maplibre-gl build the interface
// bundles), on a page of the site's own origin, with the same style, size and view as a map of the interface but
// no interface around it, and no overlays unless given (then the flux map's two layers over the same area, which
// tells the renderer's own cost of drawing them from the screen's). Timed like the interface's maps, from outside,
// by screenshots.
import { mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import { dirname, join } from 'node:path';
import type { BrowserContext, Page } from 'playwright-core';
import { colourfulPixels, pixelsNear } from './maps.js';
import { top } from './paths.js';
import { until } from './wait.js';

const renderer = join(dirname(createRequire(join(top, 'ui', 'package.json')).resolve('maplibre-gl/package.json')), 'dist');

/** The colour of the fixture's base tiles (tests/fixtures/map/base-tile.png). */
export const BASE_TILE_RGB: [number, number, number] = [0xd6, 0xe2, 0xce];

/** The bare page, served at "/__bare/index.html" of the site. */
export const PAGE = `<!doctype html>
<html><head><meta charset="utf-8"><link rel="stylesheet" href="/__bare/maplibre-gl.css">
<style>body { margin: 0 } #box { position: absolute; left: 0; top: 0 }</style></head>
<body><div id="box"></div>
<script type="module">
  import * as maplibre from '/__bare/maplibre-gl.mjs';
  maplibre.setWorkerUrl(new URL('/__bare/maplibre-gl-worker.mjs', location.href).href);
  let map = null;
  window.bare = {
    make({ style, width, height, box, padding, interactive, overlays }) {
      const el = document.getElementById('box');
      el.style.width = width + 'px';
      el.style.height = height + 'px';
      map = new maplibre.Map({
        container: el, style, interactive, attributionControl: false, bearing: 0,
        bounds: [[box.minLon, box.minLat], [box.maxLon, box.maxLat]], fitBoundsOptions: { padding },
      });
      // The flux map's two layers, painted as the interface paints them, each source made with its data.
      if (overlays) map.on('style.load', () => {
        map.addSource('cells', { type: 'geojson', data: overlays.cells });
        map.addSource('points', { type: 'geojson', data: overlays.points });
        map.addLayer({ id: 'cells', type: 'fill', source: 'cells',
          paint: { 'fill-color': ['get', 'color'], 'fill-opacity': ['get', 'opacity'], 'fill-antialias': false } });
        map.addLayer({ id: 'points', type: 'circle', source: 'points',
          paint: { 'circle-radius': 5, 'circle-color': ['get', 'color'], 'circle-opacity': 1,
                   'circle-stroke-width': 1.5, 'circle-stroke-color': 'rgba(0, 0, 0, 0.55)' } });
      });
    },
    remove() { map?.remove(); map = null; },
  };
  window.bareReady = true;
</script></body></html>`;

export interface BareMapOptions {
  style: string;
  width: number;
  height: number;
  box: { minLat: number; maxLat: number; minLon: number; maxLon: number };
  padding: number;
  interactive: boolean;
  /** the flux map's cells and points on it (GeoJSON feature collections), else none */
  overlays?: { cells: object; points: object };
}

/**
 * Whether a bare map counts as drawn: its box covered by base tiles, or, with overlays, as the interface's flux map
 * counts, its strongly coloured pixels past 2000.
 */
export const bareMapDrawn = (options: BareMapOptions, counts: { base: number; colourful: number }): boolean =>
  options.overlays ? counts.colourful > 2000 : counts.base > 0.9 * options.width * options.height;

/** The renderer's files the bare page loads from "/__bare/", with their types. */
const RENDERER_FILES: Record<string, string> = {
  'maplibre-gl.mjs': 'text/javascript',
  'maplibre-gl-worker.mjs': 'text/javascript',
  'maplibre-gl.css': 'text/css',
};

/** The bare page's files by name under "/__bare/": the page and the renderer's files. */
function bareFiles(): Map<string, { body: Buffer; type: string }> {
  const files = new Map(Object.entries(RENDERER_FILES).map(([name, type]) => [name, { body: readFileSync(join(renderer, name)), type }]));
  files.set('index.html', { body: Buffer.from(PAGE), type: 'text/html' });
  return files;
}

/** Answers the bare page and the renderer's files under "/__bare/" of the site, for every page of the context. */
export async function routeBareMap(context: BrowserContext, siteUrl: string): Promise<void> {
  const files = bareFiles();
  const page = files.get('index.html')!;
  await context.route(`${siteUrl}/__bare/**`, async (route) => {
    const file = files.get(new URL(route.request().url()).pathname.slice('/__bare/'.length)) ?? page;
    return route.fulfill({ status: 200, contentType: file.type, body: file.body });
  });
}

/** Writes the bare page's files into "__bare/" of a built interface, for a host that embeds it. */
export function writeBarePage(siteDir: string): void {
  const dir = join(siteDir, '__bare');
  mkdirSync(dir, { recursive: true });
  for (const [name, file] of bareFiles()) writeFileSync(join(dir, name), file.body);
}

/** Opens the bare page in a new page of the context, the renderer loaded and ready. */
export async function openBarePage(context: BrowserContext, siteUrl: string): Promise<Page> {
  const page = await context.newPage();
  await page.goto(`${siteUrl}/__bare/index.html`);
  await until('the bare page ready', async () => (await page.evaluate('window.bareReady === true')) as boolean, { timeoutMs: 30_000 });
  return page;
}

/** One bare map made and drawn (its box covered by base tiles), then taken away; the time in ms. */
export async function timeBareMap(page: Page, options: BareMapOptions): Promise<number> {
  const box = page.locator('#box');
  const start = Date.now();
  await page.evaluate(`window.bare.make(${JSON.stringify(options)})`);
  await until('the bare map drawn', async () => {
    const counts = options.overlays ? { base: 0, colourful: await colourfulPixels(page, box) } : { base: await pixelsNear(page, box, BASE_TILE_RGB, 6), colourful: 0 };
    return bareMapDrawn(options, counts);
  }, { timeoutMs: 60_000, everyMs: 20 });
  const ms = Date.now() - start;
  await page.evaluate('window.bare.remove()');
  return ms;
}
