// A firmware update in the real application as the operator runs it: the Maintenance screen's Firmware tab,
// "Choose file", the confirmation, and the progress dialog. The system's file chooser is the one thing the test
// stands in for: the page's chooser gets the image as the file the operator picked.
import type { App } from './app.js';
import { button, steps } from './screen.js';
import { waitFor } from './webdriver.js';

/** The progress dialog's title ("Uploading 42%", "Installing…", "Update sent", …), or null when it is closed. */
export function dialogTitle(app: App): Promise<string | null> {
  return app.session.execute<string | null>(
    "return document.querySelector('[data-testid=fw-progress] [role=dialog]')?.getAttribute('aria-label') ?? null;",
  );
}

/**
 * The next file chooser the page opens answers at once with `base64` as the chosen file `fileName`. Only the
 * system's dialog is replaced: the page reads the file through its own input element and its change event.
 */
export async function pickFileOnce(app: App, base64: string, fileName: string): Promise<void> {
  await app.session.execute(
    `const [base64, fileName] = arguments;
     const bytes = Uint8Array.from(atob(base64), (c) => c.charCodeAt(0));
     const click = HTMLInputElement.prototype.click;
     HTMLInputElement.prototype.click = function () {
       if (this.type !== 'file') return click.call(this);
       HTMLInputElement.prototype.click = click;
       const picked = new DataTransfer();
       picked.items.add(new File([bytes], fileName, { type: 'application/octet-stream' }));
       this.files = picked.files;
       this.dispatchEvent(new Event('change'));
     };`,
    [base64, fileName],
  );
}

/**
 * From the Device screen: Maintenance, the Firmware tab, then "Choose file" of the `part`-th firmware shown
 * (0 the instrument, the last the accumulation chamber) with the image, and the confirmation's "Update".
 */
export async function startFileUpdate(app: App, base64: string, fileName: string, part = 0): Promise<void> {
  const { press, pathname, ready } = steps(() => app);
  await press(button('Maintenance'));
  await pathname('/device-maintenance');
  await press(`//button[@role='tab' and normalize-space(.)='Firmware']`);
  const choose = `(${button('Choose file')})[${part + 1}]`;
  await ready(choose, 20_000);
  await pickFileOnce(app, base64, fileName);
  await press(choose);
  // The confirmation comes once the image is read and checked: bounded for a loaded machine, not for a button.
  await press(button('Update'), 60_000);
}

/** Waits until the progress dialog reads `want` (or one of the titles `want` accepts). */
export function dialogReads(app: App, want: (title: string) => boolean, what: string, timeoutMs: number): Promise<string> {
  return waitFor(`the firmware dialog to read ${what}`, async () => {
    const title = await dialogTitle(app);
    return title !== null && want(title) ? title : undefined;
  }, timeoutMs);
}
