// Starting the real application under WebKitWebDriver, with its data, opener and position service pointed at
// the test's own folder.
import { execFileSync } from 'node:child_process';
import { chmodSync, existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, statSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { descendants, endProcess, gone } from './processes.js';
import { Driver, Session, waitFor } from './webdriver.js';

/** A loaded machine may take its time to start the web process and load the page (and restart a crashed one). */
const PAGE_READY_MS = 45_000;

/** The `sluice` executable: $SLUICE_BINARY, else the one built under $SLUICE_BUILD/host. */
export function findBinary(): string {
  const given = process.env.SLUICE_BINARY;
  if (given) {
    if (!existsSync(given)) throw new Error(`SLUICE_BINARY ${given} does not exist`);
    return given;
  }
  const build = process.env.SLUICE_BUILD;
  if (!build) throw new Error('set SLUICE_BUILD (the build folder) or SLUICE_BINARY');
  const host = join(build, 'host');
  for (const candidate of [join(host, 'src/app/sluice'), join(host, 'src/sluice'), join(host, 'sluice')]) {
    if (existsSync(candidate) && statSync(candidate).isFile()) return candidate;
  }
  const found = execFileSync('find', [host, '-type', 'f', '-name', 'sluice', '-perm', '-u+x'], { encoding: 'utf8' })
    .split('\n')
    .filter(Boolean);
  if (found.length !== 1) throw new Error(`expected one sluice executable under ${host}, found ${found.length}`);
  return found[0]!;
}

/** A folder of the test's own: website data (XDG_DATA_HOME), caches, and the opener stub's record. */
export class Sandbox {
  readonly dir = mkdtempSync(join(tmpdir(), 'sluice-e2e-'));
  readonly openedFile = join(this.dir, 'opened.txt');
  readonly stub = join(this.dir, 'opener-stub');

  constructor() {
    for (const sub of ['data', 'cache', 'config']) mkdirSync(join(this.dir, sub));
    writeFileSync(this.stub, `#!/bin/sh\nprintf '%s\\n' "$1" >> '${this.openedFile}'\n`);
    chmodSync(this.stub, 0o755);
  }

  env(extra: NodeJS.ProcessEnv = {}): NodeJS.ProcessEnv {
    return {
      ...process.env,
      XDG_DATA_HOME: join(this.dir, 'data'),
      XDG_CACHE_HOME: join(this.dir, 'cache'),
      XDG_CONFIG_HOME: join(this.dir, 'config'),
      SLUICE_OPENER_STUB: this.stub,
      // Quieter runs: no shader cache, no accessibility bus.
      MESA_SHADER_CACHE_DISABLE: 'true',
      NO_AT_BRIDGE: '1',
      // Under Xvfb the only GL is Mesa's software rasteriser, and WebKit's painting threads drawing the page
      // through it have crashed the web process there (a segfault in swrast_dri.so on a SkiaGPUWorker thread,
      // which ends the driver's session): the page is painted on the processor instead, as WebKit offers.
      WEBKIT_SKIA_ENABLE_CPU_RENDERING: '1',
      ...extra,
    };
  }

  /** The URIs the opener handed to the system so far. */
  opened(): string[] {
    return existsSync(this.openedFile) ? readFileSync(this.openedFile, 'utf8').split('\n').filter(Boolean) : [];
  }

  remove(): void {
    rmSync(this.dir, { recursive: true, force: true, maxRetries: 10, retryDelay: 200 });
  }
}

/** The running application: the driver, its session and the process ids. */
export class App {
  private constructor(
    readonly driver: Driver,
    readonly session: Session,
  ) {}

  /**
   * Starts the application through WebKitWebDriver: the built program unless `launch` names another program
   * (a launcher that starts it with the arguments it is given).
   */
  static async start(sandbox: Sandbox, extraEnv: NodeJS.ProcessEnv = {}, launch?: { binary: string; args: string[] }): Promise<App> {
    const driver = await Driver.start(sandbox.env(extraEnv));
    try {
      const session = await driver.newSession(launch?.binary ?? findBinary(), launch?.args ?? ['--automation']);
      await session.setScriptTimeout(30_000);
      const app = new App(driver, session);
      await app.pageReady();
      return app;
    } catch (e) {
      await driver.stop();
      throw e;
    }
  }

  /**
   * Waits until the page has loaded and the interface has rendered into its root element (see PAGE_READY_MS).
   */
  async pageReady(): Promise<void> {
    await waitFor('the page to render', async () => {
      const rendered = await this.session.execute<boolean>(
        "const root = document.getElementById('root'); return document.readyState === 'complete' && !!root && root.childElementCount > 0;",
      );
      return rendered ? true : undefined;
    }, PAGE_READY_MS);
  }

  /** Calls a host command through the page's bridge; answers {value} or {error}. */
  async invoke(cmd: string, args?: unknown): Promise<{ value?: unknown; error?: unknown }> {
    const outcome = await this.session.settle(
      'return await window.__SLUICE_INTERNALS__.invoke(args[0], args[1]);',
      args === undefined ? [cmd] : [cmd, args],
    );
    return 'thrown' in outcome ? { error: outcome.thrown } : { value: outcome.value };
  }

  /** The processes WebKitWebDriver started: the application. */
  pids(): number[] {
    const pid = this.driver.pid;
    if (pid === undefined) return [];
    try {
      return readFileSync(`/proc/${pid}/task/${pid}/children`, 'utf8').split(/\s+/).filter(Boolean).map(Number);
    } catch {
      return [];
    }
  }

  /**
   * Ends the session (the application's window closes and the application ends) and waits until the
   * application's process is gone (within `exitMs`), then stops the driver. When that fails (a session the driver
   * already ended because the web process died, a window that did not close), the application and the WebKit
   * processes below it are ended by their ids: nothing started here outlives the test, and the error still fails
   * it. A clean exit leaves them alone, so a test can check what the application ended by itself.
   */
  async stop(exitMs = 10_000): Promise<void> {
    const pids = this.pids();
    const below = pids.flatMap((pid) => descendants(pid).map((p) => p.pid));
    let exited = false;
    try {
      await this.session.close();
      await waitFor('the application to exit', async () => (pids.every(gone) ? true : undefined), exitMs);
      exited = true;
    } finally {
      if (!exited) for (const pid of [...pids, ...below]) await endProcess(pid);
      await this.driver.stop();
    }
  }
}
