// What an operator does in the built interface, as page steps, and what the tests read back from the screen.
import type { Page } from 'playwright-core';
import { until } from './wait.js';

export const PILL = '[data-testid="mode-pill"]';
export const VIZ = '[data-testid="acquisition-viz"]';
/** The firmware progress dialog, whose title (its aria-label) names the update's phase. */
export const FW_PROGRESS = '[data-testid="fw-progress"] [role="dialog"]';
export const RECONNECT_OVERLAY = '[data-testid="reconnect-overlay"]';

/**
 * Presses the firmware confirmation's "Update". The confirmation comes only once the image is read or downloaded
 * and checked, which for 256 KiB through the page's request routing takes far longer on two loaded cores than an
 * ordinary control takes to appear.
 */
export async function confirmFirmwareUpdate(page: Page): Promise<void> {
  await page.getByRole('button', { name: 'Update', exact: true }).click({ timeout: 60_000 });
}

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

async function xToClient(page: Page, t: number, root: string): Promise<number> {
  const v = (await page.evaluate(`window.__sluiceTest.xToClient(${t}, ${JSON.stringify(root)})`)) as number | null;
  if (v === null) throw new Error('no chart to drag on');
  return v;
}

/** Time of the last point of the chart's "value" series. */
async function lastPointT(page: Page, root: string): Promise<number> {
  const option = (await page.evaluate(`window.__sluiceTest.chartOption(${JSON.stringify(root)})`)) as {
    series: { id: string; data: [number, number | null][] }[];
  };
  const values = option.series.find((s) => s.id === 'value')!.data;
  return values[values.length - 1]![0];
}

/** How often the Live screen redraws its chart at most (the interface's LIVE_REFRESH_MS). */
const LIVE_REFRESH_MS = 300;

/**
 * Once no samples come in (the acquisition stopped), the time of the chart's last point after its last redraw.
 * The Live chart redraws at most every LIVE_REFRESH_MS, so the samples of the last moments before the stop can
 * reach it after the mode pill changed, and a sample past a round number widens the axis: every pixel of an
 * earlier reading then names another time. Settled means the last point and the axis's pixels read the same
 * over more than two redraw periods.
 */
export async function settledChartEnd(page: Page, root = VIZ): Promise<number> {
  const reading = async () => {
    const lastT = await lastPointT(page, root);
    return { lastT, pixels: [await xToClient(page, 0, root), await xToClient(page, lastT, root)] };
  };
  let previous = JSON.stringify(await reading());
  let since = Date.now();
  const end = await until('the chart to settle', async () => {
    const now = await reading();
    const text = JSON.stringify(now);
    if (text !== previous) [previous, since] = [text, Date.now()];
    return Date.now() - since > 2 * LIVE_REFRESH_MS + 200 ? now.lastT : null;
  }, { everyMs: 150 });
  return end;
}

/**
 * Drags across the solo chart from t0 to t1 seconds (page pixels through the chart's own converter). Fails when
 * the axis moved while dragging, since the window then covers other times than asked.
 */
export async function dragWindow(page: Page, t0: number, t1: number, root = VIZ): Promise<void> {
  const layer = page.locator(`${root} [data-testid="window-gesture"]`);
  const box = await layer.boundingBox();
  if (!box) throw new Error('no window gesture layer');
  const y = box.y + box.height / 2;
  const [x0, x1] = [await xToClient(page, t0, root), await xToClient(page, t1, root)];
  await page.mouse.move(x0, y);
  await page.mouse.down();
  await page.mouse.move(x1, y, { steps: 12 });
  await page.mouse.up();
  const after = [await xToClient(page, t0, root), await xToClient(page, t1, root)];
  if (after[0] !== x0 || after[1] !== x1) {
    throw new Error(`the chart's axis moved during the drag: ${t0}…${t1} s were at x ${x0}…${x1}, now ${after.join('…')}`);
  }
}
