// The window's screenshot through WebKitWebDriver, for a page that may be at rest.
//
// The driver answers a screenshot only after the web view's next presentation update. When the view paints
// without GL (the application's policy on a machine without a GPU render node), a page at rest makes no such
// update, and the screenshot waits until something on the page changes again: on a drawn map or list, that is
// never. So while a screenshot is asked for, the page repaints one pixel of its own at every frame: a 1 × 1 dot
// in the window's bottom-right corner toggled between two near-black greys (neither colourful nor like any map
// colour), stopped once the screenshot is had (and by itself a second after it was asked for, should the caller
// be gone).
import type { Session } from './webdriver.js';

const PULSE_MS = 1000;

const KEEP_PAINTING = `
  let dot = document.getElementById('__screenshot-pulse');
  if (!dot) {
    dot = document.createElement('div');
    dot.id = '__screenshot-pulse';
    dot.style.cssText = 'position:fixed;right:0;bottom:0;width:1px;height:1px;z-index:2147483647;pointer-events:none;background:rgb(0, 0, 0)';
    document.documentElement.append(dot);
  }
  window.__screenshotPulseUntil = performance.now() + ${PULSE_MS};
  if (!window.__screenshotPulsing) {
    window.__screenshotPulsing = true;
    const step = (now) => {
      if (now > window.__screenshotPulseUntil) { window.__screenshotPulsing = false; return; }
      dot.style.background = dot.style.background === 'rgb(0, 0, 0)' ? 'rgb(1, 1, 1)' : 'rgb(0, 0, 0)';
      requestAnimationFrame(step);
    };
    requestAnimationFrame(step);
  }`;

/** The window's screenshot (base64 PNG), the page kept painting until it is taken. */
export async function windowScreenshot(session: Session): Promise<string> {
  await session.execute(KEEP_PAINTING);
  const picture = await session.screenshot();
  await session.execute('window.__screenshotPulseUntil = 0;');
  return picture;
}
