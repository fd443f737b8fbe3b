// The campaign road in the real application, offline (its network namespace has no route out, so the map
// services cannot be reached and the maps draw on their plain base): place a plan, create it, start it, and be
// led to its first point from the position the web view is given (SLUICE_GEOLOCATION_STUB).
import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';
import { App, Sandbox } from '../src/app.js';
import { countNear, readPng } from '../src/png.js';
import { waitFor, type ElementRef } from '../src/webdriver.js';

/** Set by the stage inside a network namespace of its own: only then is the road offline for certain. */
const OFFLINE = process.env.SLUICE_E2E_NETNS === '1';
const ACCENT: [number, number, number] = [0x6e, 0x37, 0x59];
const INFO: [number, number, number] = [0x2c, 0x6e, 0xa8];
/** 60 m or so south-west of the middle of the default view, where a click in the map's middle places the plan. */
const STUB = '41.8996,12.5695,5';

describe('campaigns in the real application, offline', { skip: OFFLINE ? false : 'not in a network namespace of its own' }, () => {
  const sandbox = new Sandbox();
  let app: App;

  before(async () => {
    app = await App.start(sandbox, { SLUICE_GEOLOCATION_STUB: STUB });
  });
  after(async () => {
    await app?.stop();
    sandbox.remove();
  });

  const button = async (text: string): Promise<ElementRef> => {
    const found = await waitFor(`the button "${text}"`, async () => {
      const all = await app.session.findAllXPath(`//button[normalize-space()="${text}"]`);
      return all.length > 0 ? all[all.length - 1] : undefined;
    });
    return found!;
  };
  const element = (css: string, timeoutMs = 15_000) => waitFor(`the element ${css}`, () => app.session.find(css), timeoutMs);
  const text = (css: string) => app.session.execute<string | null>('const el = document.querySelector(arguments[0]); return el ? el.textContent : null;', [css]);
  const webgl = () => app.session.execute<boolean>("const c = document.createElement('canvas'); return !!(c.getContext('webgl2') || c.getContext('webgl'));");

  it('places, creates and starts a campaign, and the Navigate map shows the point and the position', { timeout: 120_000 }, async () => {
    await app.session.navigate('sluice://localhost/campaign-new');
    await app.pageReady();
    await app.session.type(await element('input[aria-label="Campaign name"]'), 'Offline road');
    await app.session.click(await button('Next'));
    if (!(await webgl())) {
      await waitFor('the note that no map can be drawn', async () =>
        (await text('[data-testid="plan-preview-map"]'))?.includes('Map unavailable: this computer offers no WebGL') ? true : undefined,
      );
      console.log('# this machine offers no WebGL: checked the "Map unavailable" note instead of the maps');
      return;
    }
    await waitFor('the preview map', async () => ((await text('[data-testid="plan-preview-map"] canvas')) !== null ? true : undefined), 15_000);
    await app.session.click(await element('[data-testid="plan-preview-map"] canvas'));
    await waitFor('the placed plan', async () => ((await text('[data-testid="plan-preview-title"]')) === 'PREVIEW · 12 pts' ? true : undefined), 15_000);
    await app.session.click(await button('Next'));
    await app.session.click(await button('Create campaign'));
    await waitFor('the campaign card', async () => ((await text('[data-testid="campaign-card"]')) !== null ? true : undefined), 15_000);
    await app.session.click(await element('[data-testid="campaign-card"] [role="button"]'));
    await app.session.click(await button('Start campaign'));
    await app.session.click(await button('Navigate to next point'));
    await waitFor('the distance to A1', async () => ((await text('[data-testid="navigate-guidance"]')) ? true : undefined), 20_000);
    assert.equal(await text('[data-testid="navigate-label"]'), 'A1');

    // The element screenshot of a WebGL canvas comes back black here: the window's is cropped to the map box.
    const box = await app.session.execute<{ x: number; y: number; width: number; height: number }>(
      "const r = document.querySelector('[data-testid=\"wayfinding-map\"]').getBoundingClientRect(); const k = window.devicePixelRatio; return { x: r.x * k, y: r.y * k, width: r.width * k, height: r.height * k };",
    );
    const drawn = await waitFor('the target and the position on the map', async () => {
      const picture = readPng(Buffer.from(await app.session.screenshot(), 'base64'));
      const counts = { accent: countNear(picture, box, ACCENT), info: countNear(picture, box, INFO) };
      return counts.accent > 20 && counts.info > 20 ? counts : undefined;
    }, 20_000);
    assert.ok(drawn.accent > 20 && drawn.info > 20);
  });
});
