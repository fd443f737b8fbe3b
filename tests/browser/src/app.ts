// What an operator does in the built interface, as page steps, and what the tests read back from the screen.
import type { Page } from 'playwright-core';
import { until } from './wait.js';

export const PILL = '[data-testid="mode-pill"]';
export const VIZ = '[data-testid="acquisition-viz"]';
/** The firmware progress dialog, whose title (its aria-label) names the update's phase. */
export const FW_PROGRESS = '[data-testid="fw-progress"] [role="dialog"]';
export const RECONNECT_OVERLAY = '[data-testid="reconnect-overlay"]';

/**
 * Starts recording in the page every text the element shows (or every value of its `attribute`): a dialog shown
 * for a moment, such as an update's outcome just before the instrument restarts, is kept however late the test
 * looks.
 */
export async function watchTexts(page: Page, selector: string, attribute?: string): Promise<void> {
  // Script text, not a function: what a TypeScript loader adds to functions does not exist in the page.
  await page.evaluate(`window.__sluiceTest.watchText(${JSON.stringify(selector)}, ${JSON.stringify(attribute ?? null)})`);
}

/** The distinct successive texts recorded since `watchTexts`. */
export async function watchedTexts(page: Page, selector: string): Promise<string[]> {
  return (await page.evaluate(`window.__sluiceTest.watched(${JSON.stringify(selector)})`)) as string[];
}

/** Waits until the watched element has shown a text that `wanted` matches; answers every text recorded. */
export async function untilShown(page: Page, selector: string, wanted: RegExp, timeoutMs: number): Promise<string[]> {
  let texts: string[] = [];
  try {
    await until(`${selector} to show ${wanted}`, async () => {
      texts = await watchedTexts(page, selector);
      return texts.some((t) => wanted.test(t));
    }, { timeoutMs });
  } catch (e) {
    throw new Error(`${(e as Error).message}; shown: ${JSON.stringify(texts)}`);
  }
  return texts;
}

/** The Connect screen's network tab: types the host and presses Connect. */
export async function connectByHost(page: Page, host: string): Promise<void> {
  await page.goto('/');
  const network = page.getByRole('tab', { name: 'Network', exact: true });
  // In a plain browser Bluetooth is unavailable and the screen opens on the network tab by itself.
  if (await network.isVisible().catch(() => false)) await network.click();
  await page.getByLabel('Host', { exact: true }).fill(host);
  await page.getByRole('button', { name: 'Connect', exact: true }).click();
}

/**
 * Connects and opens the Live screen from the bottom bar (the Device screen offers "View live data" only while
 * the instrument runs a cycle of its own).
 */
export async function connectAndOpenLive(page: Page, host: string): Promise<void> {
  await connectByHost(page, host);
  await page.waitForURL('**/device');
  await page.getByTestId('bottom-bar').getByText('Live', { exact: true }).click();
  await page.waitForURL('**/live');
  await page.locator(PILL).waitFor();
}

export const headerButton = (page: Page, name: 'Start' | 'Stop' | 'Save') =>
  page.locator('[data-coachmark="live.controls"]').getByRole('button', { name, exact: true });

/** Seconds shown by the header's elapsed counter (m:ss), or null while it is hidden. */
export async function elapsedSeconds(page: Page): Promise<number | null> {
  const el = page.getByTestId('elapsed');
  if (!(await el.isVisible().catch(() => false))) return null;
  const m = /^(\d+):(\d\d)/.exec((await el.innerText()).trim());
  return m ? Number(m[1]) * 60 + Number(m[2]) : null;
}

export async function waitForElapsed(page: Page, seconds: number, timeoutMs: number): Promise<void> {
  await until(`the elapsed counter to reach ${seconds} s`, async () => ((await elapsedSeconds(page)) ?? -1) >= seconds, {
    timeoutMs,
    everyMs: 250,
  });
}

/** A number of the Live screen's side panel ("Slope", "R²", "Current", …); null for "—". */
export async function sidePanelStat(page: Page, label: string): Promise<number | null> {
  const line = page.locator('[data-coachmark="live.stats"] [data-testid="stat-line"]').filter({
    has: page.locator('span', { hasText: new RegExp(`^${label}$`) }),
  });
  const text = await line.locator('span').nth(1).innerText();
  const value = text.trim().split(/\s+/)[0] ?? '';
  return value === '—' ? null : Number(value);
}

export interface ChartWindow {
  start: number | null;
  end: number | null;
}

interface MarkAreaPoint {
  xAxis?: number;
}

/** The shaded areas of the chart as ECharts holds them: one [start, end] per area (null for an open side). */
export async function shadedAreas(page: Page, root = VIZ): Promise<ChartWindow[]> {
  const option = (await page.evaluate(`window.__sluiceTest.chartOption(${JSON.stringify(root)})`)) as {
    series?: { markArea?: { data?: MarkAreaPoint[][] } }[];
  } | null;
  if (!option) throw new Error(`no chart under ${root}`);
  return (option.series ?? []).flatMap((s) =>
    (s.markArea?.data ?? []).map((pair) => ({ start: pair[0]?.xAxis ?? null, end: pair[1]?.xAxis ?? null })),
  );
}

/** Drags across the solo chart from t0 to t1 seconds (page pixels through the chart's own converter). */
export async function dragWindow(page: Page, t0: number, t1: number, root = VIZ): Promise<void> {
  const x = async (t: number) => {
    const v = (await page.evaluate(`window.__sluiceTest.xToClient(${t}, ${JSON.stringify(root)})`)) as number | null;
    if (v === null) throw new Error('no chart to drag on');
    return v;
  };
  const layer = page.locator(`${root} [data-testid="window-gesture"]`);
  const box = await layer.boundingBox();
  if (!box) throw new Error('no window gesture layer');
  const y = box.y + box.height / 2;
  const [x0, x1] = [await x(t0), await x(t1)];
  await page.mouse.move(x0, y);
  await page.mouse.down();
  await page.mouse.move(x1, y, { steps: 12 });
  await page.mouse.up();
}
