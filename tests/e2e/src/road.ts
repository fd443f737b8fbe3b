// The operator's day in the real application, one step at a time: connect the instrument from a scan, then run
// acquisitions one after another (start, acquire, stop, save with a site and sampling point), and read what the
// application's processes hold meanwhile.
import type { App } from './app.js';
import { appProcesses, gone, processFigures, type ProcessFigures } from './processes.js';
import { button, steps } from './screen.js';
import { sleep, waitFor } from './webdriver.js';

export const INSTRUMENT_NAME = 'TARN-0042';
const SAVE_DIALOG = "//*[@aria-label='Save acquisition']";

/** The application's process and its web process, as they are now. */
export interface Reading {
  atMs: number;
  host: ProcessFigures;
  web: ProcessFigures;
}

export class Road {
  private readonly s;
  private readonly started = Date.now();
  private readonly pids: { host: number; web: number };

  constructor(private readonly app: App) {
    this.s = steps(() => app);
    const [host] = app.pids();
    if (host === undefined) throw new Error('the application is not running');
    this.pids = appProcesses(host);
  }

  /** Whether the application's process is still there (not gone, not a zombie). */
  hostAlive(): boolean {
    return !gone(this.pids.host);
  }

  /** Which of the application and its web process has ended since the road began, if one has. */
  whatEnded(): string | undefined {
    if (gone(this.pids.host)) return 'the application ended';
    if (gone(this.pids.web)) return 'the web process ended';
    return undefined;
  }

  read(): Reading {
    return { atMs: Date.now() - this.started, host: processFigures(this.pids.host), web: processFigures(this.pids.web) };
  }

  /** The Connect screen's scan, then the instrument's row; ends on the Device screen. */
  async connect(name = INSTRUMENT_NAME): Promise<void> {
    await this.s.press(button('Scan'));
    await this.s.press(`//button[.//span[normalize-space(.)=${JSON.stringify(name)}]]`, 30_000);
    await this.s.pathname('/device');
  }

  /**
   * One acquisition, started from the Device screen the first time and from the Live screen after that:
   * acquires for `acquireMs`, stops, saves with the site and sampling point and closes the saved view.
   */
  async acquireAndSave(first: boolean, acquireMs: number, site: string, point: string): Promise<void> {
    const { press, pathname, pill, fill, ready } = this.s;
    if (first) {
      await press(button('Start acquisition'), 30_000);
      await pathname('/live');
    } else {
      await press(button('Start'), 30_000);
    }
    await pill('Acquiring');
    await sleep(acquireMs);
    await press(button('Stop'));
    await pill('Paused');
    await press(button('Save'));
    await ready(`${SAVE_DIALOG}//input[@aria-label='Site']`);
    await fill('Site', site);
    await fill('Sampling point', point);
    await press(button('Save', SAVE_DIALOG));
    await waitFor('the saved view', async () =>
      (await this.app.session.execute<boolean>("return !!document.querySelector('[data-testid=save-done]');")) ? true : undefined,
      30_000,
    );
    await press(button('Done', SAVE_DIALOG));
    await waitFor('the save dialog to close', async () => (await this.s.present(SAVE_DIALOG)) ? undefined : true, 15_000);
  }
}

export const mb = (value: number): string => `${value.toFixed(1)} MB`;

/** One line of figures: resident memory, threads and descriptors of both processes. */
export function figuresLine(reading: Reading): string {
  const one = (p: ProcessFigures) => `${mb(p.rssMb)} resident, ${p.threads} threads, ${p.fds} descriptors`;
  return `host ${one(reading.host)}; web process ${one(reading.web)}`;
}
