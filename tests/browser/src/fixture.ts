// One browser and one static site per test file, closed when the file ends.
import { after, before } from 'node:test';
import type { Browser } from 'playwright-core';
import { launchChromium, openPage, type LaunchOptions, type OpenPage } from './browser.js';
import { distDir, requireBuiltUi } from './paths.js';
import { serveDist, type StaticSite } from './static-server.js';

export interface BrowserFixture {
  browser(): Browser;
  site(): StaticSite;
  /** A fresh context and page on the site; closed when the file ends at the latest. */
  open(viewport?: { width: number; height: number }): Promise<OpenPage>;
}

export function useBrowser(launch: LaunchOptions = {}): BrowserFixture {
  let browser: Browser | null = null;
  let site: StaticSite | null = null;
  const pages: OpenPage[] = [];
  before(async () => {
    requireBuiltUi();
    site = await serveDist(distDir);
    browser = await launchChromium(launch);
  });
  after(async () => {
    for (const p of pages) await p.context.close().catch(() => undefined);
    await browser?.close();
    await site?.close();
  });
  return {
    browser: () => browser!,
    site: () => site!,
    open: async (viewport) => {
      const p = await openPage(browser!, site!.url, viewport);
      pages.push(p);
      return p;
    },
  };
}
