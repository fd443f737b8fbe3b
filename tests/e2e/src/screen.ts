// Steps on the application's page by what the operator reads on it: buttons and fields by their labels, the
// route, the mode pill and texts on screen. Each waits, within a bound, for what it acts on.
import assert from 'node:assert/strict';
import type { App } from './app.js';
import { waitFor, type ElementRef } from './webdriver.js';

/** The XPath of a button whose whole text is `label`, inside `within` (an XPath) when given. */
export const button = (label: string, within = '') => `${within}//button[normalize-space(.)=${JSON.stringify(label)}]`;

/** Finds of an element the page replaced before it was pressed. */
const STALE_RETRIES = 3;

export function steps(app: () => App) {
  const execute = <T>(body: string, args: unknown[] = []) => app().session.execute<T>(body, args);
  /** The one element `xpath` names once it is there and enabled. */
  const ready = (xpath: string, timeoutMs = 15_000): Promise<ElementRef> =>
    waitFor(`${xpath} to be enabled`, async () => {
      const [found] = await app().session.findAllXPath(xpath);
      return found && (await app().session.enabled(found)) ? found : undefined;
    }, timeoutMs);
  return {
    ready,
    /** Clicks `xpath` once it is enabled, scrolled to the middle of its scroll box first (as an operator looks
     *  before pressing), where no docked bar or card covers it. */
    press: async (xpath: string, timeoutMs?: number) => {
      // A node the page draws anew between the find and the click is found again, a few times at most.
      for (let attempt = 1; ; attempt++) {
        const found = await ready(xpath, timeoutMs);
        try {
          await execute("arguments[0].scrollIntoView({ block: 'center', inline: 'nearest' });", [found]);
          await app().session.click(found);
          return;
        } catch (e) {
          if (attempt >= STALE_RETRIES || !/stale element reference/.test(String(e))) throw e;
        }
      }
    },
    /** Whether `xpath` names anything at all now. */
    present: async (xpath: string) => (await app().session.findAllXPath(xpath)).length > 0,
    pathname: (want: string, timeoutMs = 20_000) =>
      waitFor(`the route ${want}`, async () => ((await execute<string>('return location.pathname;')) === want ? true : undefined), timeoutMs),
    pill: (want: string) =>
      waitFor(`the mode pill "${want}"`, async () => {
        const text = await execute<string | null>("return document.querySelector('[data-testid=mode-pill]')?.textContent ?? null;");
        return text?.trim() === want ? true : undefined;
      }, 20_000),
    /** Replaces the text of the field labelled `label`. */
    fill: async (label: string, text: string) => {
      const field = await ready(`//input[@aria-label=${JSON.stringify(label)}]`);
      await app().session.type(field, '\uE009a\uE000\uE003'); // Control+A, release, Backspace
      await app().session.type(field, text);
      assert.equal(await execute<string>('return arguments[0].value;', [field]), text, `the field "${label}"`);
    },
    textOf: (css: string, timeoutMs = 15_000) =>
      waitFor(`text in ${css}`, async () => (await execute<string | null>('return document.querySelector(arguments[0])?.textContent ?? null;', [css]))?.trim() || undefined, timeoutMs),
    textShown: (text: string, timeoutMs = 20_000) =>
      waitFor(`"${text}" on screen`, async () => ((await execute<boolean>('return document.body.innerText.includes(arguments[0]);', [text])) ? true : undefined), timeoutMs),
  };
}
