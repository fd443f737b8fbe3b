// Debian's Chromium, headless, driven over the DevTools protocol by playwright-core. One browser per test
// file; each test gets a context of its own (fresh storage: IndexedDB, localStorage).
import { mkdir } from 'node:fs/promises';
import { join } from 'node:path';
import { chromium, type Browser, type BrowserContext, type ConsoleMessage, type Page } from 'playwright-core';
import { PAGE_HELPERS } from './page-helpers.js';
import { chromiumPath, screenshotDir } from './paths.js';

export const LAUNCH_TIMEOUT_MS = 30_000;
/** The longest a single page action (click, fill, wait for a selector) may take unless a test says more. */
export const ACTION_TIMEOUT_MS = 15_000;

export interface LaunchOptions {
  /** WebGL in software (SwiftShader), for the maps; otherwise the GPU is off altogether. */
  webgl?: boolean;
}

export async function launchChromium(options: LaunchOptions = {}): Promise<Browser> {
  return chromium.launch({
    executablePath: chromiumPath,
    headless: true,
    timeout: LAUNCH_TIMEOUT_MS,
    args: [
      '--no-sandbox',
      '--disable-dev-shm-usage',
      ...(options.webgl ? ['--use-angle=swiftshader', '--enable-unsafe-swiftshader'] : ['--disable-gpu']),
      // Nothing but the pages under test: no component updates, no background networking.
      '--disable-background-networking',
      '--disable-component-update',
      '--no-first-run',
      // Keeps timers of a page in the background from being throttled, which would distort waits.
      '--disable-background-timer-throttling',
      '--disable-renderer-backgrounding',
    ],
  });
}

export interface OpenPage {
  context: BrowserContext;
  page: Page;
  /** Every console line of the page so far, as "type: text". */
  console: string[];
  /** Uncaught errors of the page. */
  errors: string[];
}

export async function openPage(
  browser: Browser,
  baseURL: string,
  viewport: { width: number; height: number } = { width: 1280, height: 860 },
): Promise<OpenPage> {
  const context = await browser.newContext({ baseURL, viewport, locale: 'en-US', timezoneId: 'UTC' });
  context.setDefaultTimeout(ACTION_TIMEOUT_MS);
  await context.addInitScript({ content: PAGE_HELPERS });
  const page = await context.newPage();
  const consoleLines: string[] = [];
  const errors: string[] = [];
  page.on('console', (m: ConsoleMessage) => consoleLines.push(`${m.type()}: ${m.text()}`));
  page.on('pageerror', (e: Error) => errors.push(String(e.stack ?? e)));
  return { context, page, console: consoleLines, errors };
}

/** Keeps a full-page screenshot under $SLUICE_RESULTS/screenshots for a person to look at. */
export async function keepScreenshot(page: Page, name: string): Promise<string> {
  await mkdir(screenshotDir, { recursive: true });
  const path = join(screenshotDir, `${name}.png`);
  await page.screenshot({ path, fullPage: true });
  return path;
}
