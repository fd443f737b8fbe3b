// Dialogs above everything, in Chromium: with each dialog, sheet and list of the Live, Review and Archive screens
// open, a press at the centre of each of its controls lands on that control (a field takes the focus), whatever
// the screen draws underneath (the chart and its gesture layer) and while a guided tour runs; the tour's card is
// under the dialog, never over it. And the Live chart takes the height the window has left.
import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';
import type { Locator, Page } from 'playwright-core';
import { VIZ, connectAndOpenLive, headerButton, waitForElapsed } from '../src/app.js';
import { keepScreenshot, type OpenPage } from '../src/browser.js';
import { useBrowser } from '../src/fixture.js';
import { peerProfile, startNetworkPeer, type NetworkPeer } from '../src/peer.js';
import { until } from '../src/wait.js';

/** The element at the centre of the locator's box is the locator's element or inside it. */
async function ownsItsCentre(loc: Locator): Promise<boolean> {
  await loc.scrollIntoViewIfNeeded();
  return loc.evaluate((el) => {
    const r = el.getBoundingClientRect();
    const hit = document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2);
    return hit !== null && (hit === el || el.contains(hit));
  });
}

/** Presses the mouse at the centre of a field and tells whether the field then has the focus. */
async function clickFocuses(page: Page, field: Locator): Promise<boolean> {
  await field.scrollIntoViewIfNeeded();
  const box = await field.boundingBox();
  if (!box) return false;
  await page.mouse.click(box.x + box.width / 2, box.y + box.height / 2);
  return field.evaluate((el) => document.activeElement === el);
}

const FIELDS = 'input:not([type=checkbox]), textarea';
const CONTROLS = 'button, input, textarea, select, [role=option], [role=gridcell]';

/**
 * Every visible control of the dialog owns its centre, and every text field takes the focus at a press there.
 * Gives the number of controls and fields looked at, so a dialog without any cannot pass unnoticed.
 */
async function checkDialog(page: Page, dialog: Locator, name: string): Promise<{ controls: number; fields: number }> {
  await dialog.waitFor();
  let controls = 0;
  for (const control of await dialog.locator(CONTROLS).all()) {
    if (!(await control.isVisible())) continue;
    const label = (await control.getAttribute('aria-label')) ?? (await control.innerText().catch(() => '')).trim();
    assert.ok(await ownsItsCentre(control), `${name}: something is drawn over "${label}"`);
    controls += 1;
  }
  let fields = 0;
  for (const field of await dialog.locator(FIELDS).all()) {
    if (!(await field.isVisible())) continue;
    const label = (await field.getAttribute('aria-label')) ?? '';
    assert.ok(await clickFocuses(page, field), `${name}: a press at the centre of "${label}" did not focus it`);
    fields += 1;
  }
  assert.ok(controls > 0, `${name}: no control found`);
  return { controls, fields };
}

const tourCard = (page: Page) => page.getByTestId('coachmark-card');

/** With a dialog open, a running tour's card is under it: its centre belongs to the dialog's layer. */
async function cardIsUnder(page: Page): Promise<void> {
  const card = tourCard(page);
  if (!(await card.isVisible())) return;
  assert.equal(await ownsItsCentre(card), false, 'the tour card stands over the dialog');
}

const fx = useBrowser();

describe('dialogs above everything', () => {
  let peer: NetworkPeer;
  let p: OpenPage;
  before(async () => {
    peer = await startNetworkPeer(peerProfile({ co2: { start: 420, perSec: 1, holdSec: 3 } }));
    p = await fx.open({ width: 1200, height: 800 });
  });
  after(async () => {
    await peer.close();
  });

  it('Live: the chart takes the height left; save dialog, full screen and the unsaved warning take their presses', { timeout: 90_000 }, async () => {
    const { page } = p;
    await connectAndOpenLive(page, peer.host);
    await headerButton(page, 'Start').click();
    await waitForElapsed(page, 8, 30_000);

    // The chart card reaches down to the bottom bar.
    const viz = (await page.locator(`[data-coachmark="live.chart"] ${VIZ}`).boundingBox())!;
    const bar = (await page.getByTestId('bottom-bar').boundingBox())!;
    assert.ok(bar.y - (viz.y + viz.height) < 40, `the chart card ends ${bar.y - (viz.y + viz.height)} px above the bottom bar`);
    assert.ok(viz.height > 0.6 * 800, `the chart card is ${viz.height} px high in a window of 800`);

    await headerButton(page, 'Stop').click();
    await until('Save to be enabled', async () => !(await headerButton(page, 'Save').isDisabled()), { timeoutMs: 10_000 });
    // The Live tour started by itself on the first visit and is still running.
    await tourCard(page).waitFor();

    await headerButton(page, 'Save').click();
    const save = page.getByRole('dialog', { name: 'Save acquisition' });
    const seen = await checkDialog(page, save, 'save dialog');
    assert.ok(seen.fields >= 4, `only ${seen.fields} fields in the save dialog`);
    await cardIsUnder(page);
    // The campaign choice opens its list inside the dialog.
    await save.getByRole('button', { name: 'None' }).click();
    for (const option of await save.getByRole('option').all()) assert.ok(await ownsItsCentre(option), 'a campaign option is covered');
    await save.getByRole('option', { name: 'None' }).click();
    await keepScreenshot(page, 'dialogs-save');
    await save.locator('button').filter({ hasText: 'Cancel' }).click();
    await save.waitFor({ state: 'detached' });

    // Starting again over the unsaved acquisition asks first.
    await headerButton(page, 'Start').click();
    const confirm = page.getByTestId('confirm-dialog');
    await checkDialog(page, confirm, 'unsaved warning');
    await cardIsUnder(page);
    await confirm.getByRole('button', { name: 'Cancel' }).click();
    await confirm.waitFor({ state: 'detached' });

    await page.getByRole('button', { name: 'fullscreen', exact: true }).click();
    const full = page.getByTestId('live-fullscreen');
    await checkDialog(page, full, 'full screen');
    await cardIsUnder(page);
    await full.getByRole('button', { name: 'exit fullscreen' }).click();
    await full.waitFor({ state: 'detached' });

    await headerButton(page, 'Save').click();
    await save.getByLabel('Site', { exact: true }).fill('North field');
    await save.getByRole('button', { name: 'Save', exact: true }).click();
    await save.getByRole('button', { name: 'Done' }).click();
    await save.waitFor({ state: 'detached' });
  });

  it('Archive: the pickers, the name dialogs and the delete question take their presses', { timeout: 60_000 }, async () => {
    const { page } = p;
    await page.getByTestId('bottom-bar').getByRole('tab', { name: 'Archive' }).click();
    await page.waitForURL('**/archive');
    await page.getByTestId('archive-row').first().waitFor();
    // The Archive tour starts by itself on the first visit: its card is up while the dialogs open.
    await tourCard(page).waitFor();

    for (const filter of ['Date', 'Site', 'Campaign']) {
      await page.getByRole('button', { name: filter, exact: true }).click();
      const sheet = page.getByTestId('archive-sheet');
      await checkDialog(page, sheet, `${filter} picker`);
      await cardIsUnder(page);
      // Pressing beside the sheet closes it.
      await page.mouse.click(10, 10);
      await sheet.waitFor({ state: 'detached' });
    }

    await page.getByRole('checkbox', { name: /North field/ }).first().check();
    await page.getByRole('button', { name: 'Assign', exact: true }).click();
    const assign = page.getByTestId('archive-sheet');
    await checkDialog(page, assign, 'campaign assignment');
    await page.mouse.click(10, 10);
    await assign.waitFor({ state: 'detached' });

    for (const [action, title] of [
      ['Export', 'Export acquisitions'],
      ['Download', 'Download data (XLSX)'],
    ] as const) {
      await page.getByRole('button', { name: action, exact: true }).click();
      const dialog = page.getByRole('dialog', { name: title });
      const seen = await checkDialog(page, dialog, `${action} dialog`);
      assert.equal(seen.fields, 1);
      await cardIsUnder(page);
      await dialog.getByRole('button', { name: 'Cancel' }).click();
      await dialog.waitFor({ state: 'detached' });
    }

    await page.getByRole('button', { name: 'Delete', exact: true }).click();
    const confirm = page.getByTestId('confirm-dialog');
    await checkDialog(page, confirm, 'delete question');
    await cardIsUnder(page);
    await keepScreenshot(page, 'dialogs-archive-delete');
    await confirm.getByRole('button', { name: 'Cancel' }).click();
    await confirm.waitFor({ state: 'detached' });
  });

  it('Review: the chart takes the height left; the method and campaign lists and the snackbar are above it', { timeout: 60_000 }, async () => {
    const { page } = p;
    await page.getByTestId('archive-row').first().click();
    await page.waitForURL('**/review/*');
    const side = page.getByTestId('review-side');
    await side.waitFor();
    // The chart card takes the height the window has left here too.
    const viz = (await page.locator(VIZ).boundingBox())!;
    const bar = (await page.getByTestId('bottom-bar').boundingBox())!;
    assert.ok(bar.y - (viz.y + viz.height) < 40, `the review chart ends ${bar.y - (viz.y + viz.height)} px above the bottom bar`);

    await side.getByRole('button', { name: 'Max slope · R²' }).click();
    for (const option of await side.getByRole('option').all()) assert.ok(await ownsItsCentre(option), 'a method is covered');
    await side.getByRole('option', { name: 'Max R²', exact: true }).click();
    await side.getByRole('button', { name: 'None', exact: true }).click();
    for (const option of await side.getByRole('option').all()) assert.ok(await ownsItsCentre(option), 'a campaign is covered');
    await side.getByRole('option', { name: 'None', exact: true }).click();
    for (const field of await side.locator(FIELDS).all()) {
      assert.ok(await clickFocuses(page, field), `a press did not focus "${await field.getAttribute('aria-label')}"`);
    }

    await side.getByRole('button', { name: /^Apply to / }).first().click();
    await side.getByRole('button', { name: 'Save', exact: true }).click();
    const snackbar = page.getByTestId('snackbar');
    await snackbar.getByText('Changes saved').waitFor();
    assert.ok(await ownsItsCentre(snackbar), 'something is drawn over the snackbar');
  });
});
