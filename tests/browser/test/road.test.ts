// The operator's day in Chromium against the network instrument: connect by address, acquire a CO₂ ramp, set
// the integration window on the chart, save, review, recalculate, and find it all again after a reload.
import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';
import {
  PILL, VIZ, connectAndOpenLive, dragWindow, headerButton, settledChartEnd, shadedAreas, sidePanelStat,
  waitForElapsed, watchTexts, watchedTexts,
} from '../src/app.js';
import { keepScreenshot, type OpenPage } from '../src/browser.js';
import { storedAcquisitions } from '../src/db-image.js';
import { useBrowser } from '../src/fixture.js';
import { peerProfile, startNetworkPeer, type NetworkPeer } from '../src/peer.js';
import { until } from '../src/wait.js';

const CO2 = '53a4';
const HOLD_SEC = 20;
/** Long enough for windows of half the samples to lie wholly on the ramp. */
const RUN_SEC = 50;
/**
 * The window dragged on the live chart: on the ramp, and ending 3 s before the last sample so that it does not
 * count as an open end. Over about 25 s the 0.1 s rounding of sample times moves the slope by 0.004 at most.
 */
const windowOver = (lastT: number) => ({ start: HOLD_SEC + 2, end: lastT - 3 });

const fx = useBrowser();

describe('the operator road: acquire, save, review, recalculate', () => {
  let peer: NetworkPeer;
  let p: OpenPage;
  before(async () => {
    // Flat CO₂ for 20 s, then 1 ppm/s; the peer's own flow follows the set point (0.8 L/min at 800 sccm), so no
    // warning is due.
    peer = await startNetworkPeer(peerProfile({ co2: { start: 420, perSec: 1, holdSec: HOLD_SEC } }));
    p = await fx.open();
  });
  after(async () => {
    await peer.close();
  });

  it('connects by address and runs an acquisition with the mode pills in order', { timeout: 90_000 }, async () => {
    const { page } = p;
    await connectAndOpenLive(page, peer.host);
    await watchTexts(page, PILL);
    await headerButton(page, 'Start').click();
    await waitForElapsed(page, RUN_SEC, (RUN_SEC + 20) * 1000);
    await keepScreenshot(page, 'road-live-acquiring');
    assert.equal(await page.getByText('Low flow', { exact: true }).count(), 0, 'a low-flow warning at the set point');
    await headerButton(page, 'Stop').click();
    await until('the Paused pill', async () => (await page.locator(PILL).innerText()).includes('Paused'));
    assert.deepEqual(await watchedTexts(page, PILL), [
      'Paused', 'Starting', 'Acquiring', 'Paused',
    ]);
    // The instrument was asked to start and to stop exactly once.
    const manual = peer.instrument.record.wsIn().filter((m) => (m as { c?: number }).c === 30);
    assert.deepEqual(manual.map((m) => (m as { v: boolean }).v), [true, false]);
    assert.deepEqual(peer.instrument.record.protocolErrors(), []);
  });

  it('a window dragged over the ramp gives its slope; Reset removes the shading', { timeout: 30_000 }, async () => {
    const { page } = p;
    assert.deepEqual(await shadedAreas(page), []);
    const WINDOW = windowOver(await settledChartEnd(page));
    assert.ok(WINDOW.end - WINDOW.start >= 20, `a ramp of only ${WINDOW.end - WINDOW.start} s`);
    await dragWindow(page, WINDOW.start, WINDOW.end);
    const [area] = await until('a shaded window', async () => {
      const a = await shadedAreas(page);
      return a.length === 1 ? a : null;
    });
    assert.ok(Math.abs(area!.start! - WINDOW.start) < 0.5 && Math.abs(area!.end! - WINDOW.end) < 0.5, JSON.stringify(area));
    const slope = await until('the window slope', async () => {
      const s = await sidePanelStat(page, 'Slope');
      return s !== null && Math.abs(s - 1) < 0.05 ? s : null;
    });
    assert.ok(Math.abs(slope - 1) <= 0.005, `slope ${slope}`);
    await keepScreenshot(page, 'road-live-window');

    await page.getByRole('button', { name: 'Reset' }).click();
    await until('no shaded area', async () => (await shadedAreas(page)).length === 0);
    // Over the whole run, flat part included, the slope is well below the ramp's.
    assert.ok((await sidePanelStat(page, 'Slope'))! < 0.9);

    await dragWindow(page, WINDOW.start, WINDOW.end);
    await until('the window again', async () => (await shadedAreas(page)).length === 1);
  });

  it('after full screen the normal content is back', { timeout: 30_000 }, async () => {
    const { page } = p;
    await page.getByRole('button', { name: 'fullscreen', exact: true }).click();
    const dialog = page.getByTestId('live-fullscreen');
    await dialog.waitFor();
    assert.equal(await page.locator(VIZ).count(), 1);
    assert.equal(await dialog.locator(VIZ).count(), 1);
    assert.equal(await headerButton(page, 'Save').isVisible(), true);
    await keepScreenshot(page, 'road-live-fullscreen');
    await page.getByRole('button', { name: 'exit fullscreen' }).click();
    await dialog.waitFor({ state: 'detached' });
    await page.locator(`[data-coachmark="live.chart"] ${VIZ}`).waitFor();
    await page.locator('[data-coachmark="live.stats"]').waitFor();
    // The chart is drawn again at a real size, with the window still shaded.
    const box = await page.locator(`${VIZ} [data-chart] canvas`).first().boundingBox();
    assert.ok(box && box.width > 200 && box.height > 100, JSON.stringify(box));
    assert.equal((await shadedAreas(page)).length, 1);
  });

  let savedId = 0;
  it('saving by double click stores one record with the window regression', { timeout: 30_000 }, async () => {
    const { page } = p;
    await headerButton(page, 'Save').click();
    const dialog = page.getByRole('dialog');
    await dialog.getByLabel('Site', { exact: true }).fill('North field');
    const point = dialog.getByLabel('Sampling point', { exact: true });
    assert.equal(await point.inputValue(), 'P-01');
    await point.fill('P-07');
    await dialog.getByRole('button', { name: 'Save', exact: true }).dblclick();
    await dialog.getByText('Saved', { exact: true }).waitFor();
    await dialog.getByText('North field · P-07').waitFor();
    await keepScreenshot(page, 'road-saved');
    await dialog.getByRole('button', { name: 'Done' }).click();
    assert.equal(await headerButton(page, 'Save').isDisabled(), true);

    const rows = await storedAcquisitions(page);
    assert.equal(rows.length, 1, 'one record for a double click');
    const row = rows[0]!;
    assert.equal(row.site, 'North field');
    assert.equal(row.samplingPoint, 'P-07');
    const reg = row.regressions[CO2]!;
    assert.ok(Math.abs(reg.slope - 1) <= 0.005, `stored slope ${reg.slope}`);
    const [start, end] = [row.rangeStart[CO2], row.rangeEnd[CO2]];
    assert.ok(start != null && end != null, `stored window ${start}…${end}`);
    const inWindow = row.samples[CO2]!.filter((s) => s.t >= start && s.t <= end);
    assert.equal(reg.numPoints, inWindow.length);
    savedId = row.id;
  });

  it('review: Max R² at 50 % replaces the regression; saved, it survives a reload', { timeout: 40_000 }, async () => {
    const { page } = p;
    assert.ok(savedId > 0, 'no record was saved by the step before');
    await page.goto(`/review/${savedId}`);
    await page.getByTestId('review-title').getByText('North field · P-07').waitFor();
    const side = page.getByTestId('review-side');
    await side.getByRole('button', { name: 'Max slope · R²' }).click();
    await side.getByRole('option', { name: 'Max R²', exact: true }).click();
    const interval = side.getByLabel('Interval (%)');
    await interval.fill('50');
    await interval.press('Tab');
    await side.getByRole('button', { name: 'Apply to CO2 sensor' }).click();
    await side.getByText('Unsaved').waitFor();
    await side.getByRole('button', { name: 'Save', exact: true }).click();
    await page.getByText('Changes saved').waitFor();
    await until('the badge to go', async () => !(await side.getByText('Unsaved').isVisible()));

    const [row] = await storedAcquisitions(page);
    const samples = row!.samples[CO2]!;
    const reg = row!.regressions[CO2]!;
    assert.equal(reg.numPoints, Math.round(samples.length * 0.5));
    // The best-fitting half lies on the ramp.
    assert.ok(row!.rangeStart[CO2]! >= HOLD_SEC, `window starts at ${row!.rangeStart[CO2]}`);
    assert.ok(Math.abs(reg.slope - 1) <= 0.005 && reg.r2 > 0.999, JSON.stringify(reg));
    const window = { start: row!.rangeStart[CO2]!, end: row!.rangeEnd[CO2]! };
    assert.deepEqual(await shadedAreas(page), [window]);
    await keepScreenshot(page, 'road-review-recalculated');

    await page.reload();
    await page.getByTestId('review-title').getByText('North field · P-07').waitFor();
    await until('the saved window on the chart', async () => (await shadedAreas(page)).length === 1);
    assert.deepEqual(await shadedAreas(page), [window]);
    assert.equal(await side.getByText('Unsaved').count(), 0);
    const [again] = await storedAcquisitions(page);
    assert.deepEqual(again!.regressions, row!.regressions);
    assert.deepEqual([again!.rangeStart, again!.rangeEnd], [row!.rangeStart, row!.rangeEnd]);
    await keepScreenshot(page, 'road-review-reloaded');
  });
});
