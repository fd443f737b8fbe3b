// A restart through the process service: the application starts itself again and ends. The new process is not
// WebKitWebDriver's, so it is found by a marker in its environment and ended by its pid.
import assert from 'node:assert/strict';
import { randomUUID } from 'node:crypto';
import { existsSync, readdirSync, readFileSync, readlinkSync, realpathSync } from 'node:fs';
import { after, describe, it } from 'node:test';
import { App, findBinary, Sandbox } from '../src/app.js';
import { endProcess, gone } from '../src/processes.js';
import { sleep, waitFor } from '../src/webdriver.js';

const MARKER_KEY = 'SLUICE_E2E_RESTART_MARKER';

/** The live processes whose environment holds `marker`: the driver, the applications and their WebKit helpers. */
function marked(marker: string): number[] {
  const needle = `${MARKER_KEY}=${marker}`;
  const pids: number[] = [];
  for (const entry of readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      if (readFileSync(`/proc/${entry}/environ`, 'latin1').split('\0').includes(needle) && !gone(Number(entry))) {
        pids.push(Number(entry));
      }
    } catch {
      // Gone meanwhile, or not ours to read.
    }
  }
  return pids;
}

function programOf(pid: number): string | undefined {
  try {
    return readlinkSync(`/proc/${pid}/exe`);
  } catch {
    return undefined;
  }
}

function children(pid: number): number[] {
  try {
    return readFileSync(`/proc/${pid}/task/${pid}/children`, 'utf8').split(/\s+/).filter(Boolean).map(Number);
  } catch {
    return [];
  }
}

describe('a restart through the process service', () => {
  const sandbox = new Sandbox();
  const marker = randomUUID();
  let app: App | undefined;

  after(async () => {
    // Whatever happened, nothing this test started stays behind: the application it restarted, the driver, and
    // the WebKit helpers of either application.
    for (const pid of marked(marker)) if (pid !== app?.driver.pid) await endProcess(pid);
    await app?.driver.stop();
    await waitFor('every process of the test to end', async () => (marked(marker).length === 0 ? true : undefined), 15_000).catch(
      async (e) => {
        for (const pid of marked(marker)) await endProcess(pid, 1000);
        throw e;
      },
    );
    sandbox.remove();
  });

  it('starts the program again as a new process, with the same arguments, and the first one ends', async () => {
    const program = realpathSync(findBinary());
    app = await App.start(sandbox, { [MARKER_KEY]: marker });
    const [first] = app.pids();
    assert.ok(first !== undefined, 'WebKitWebDriver started the application');
    assert.equal(programOf(first), program);
    const firstArgs = readFileSync(`/proc/${first}/cmdline`, 'utf8').split('\0').filter(Boolean).slice(1);

    // Asked after the script has returned: the first process leaves its event loop at once, so the call's answer
    // may never come back to this session.
    await app.session.execute(
      "setTimeout(() => window.__SLUICE_INTERNALS__.invoke('plugin:process|restart'), 200); return true;",
    );

    await waitFor('the first application to exit', async () => (gone(first) ? true : undefined), 20_000);
    const restarted = await waitFor('the restarted application to appear', async () => {
      const found = marked(marker).filter((pid) => pid !== first && programOf(pid) === program);
      return found.length === 1 ? found[0] : undefined;
    });

    // The new process is the program itself, started with the first one's arguments, in a session of its own.
    assert.equal(programOf(restarted), program);
    assert.deepEqual(readFileSync(`/proc/${restarted}/cmdline`, 'utf8').split('\0').filter(Boolean).slice(1), firstArgs);
    const stat = readFileSync(`/proc/${restarted}/stat`, 'utf8');
    const [, , , sid] = stat.slice(stat.lastIndexOf(')') + 2).split(' ').map(Number);
    assert.equal(sid, restarted, 'the restarted application leads its own session');

    // It runs: it starts its web view's helper processes and is still there a while later.
    await waitFor('the restarted application to start its web view', async () =>
      children(restarted).length > 0 ? true : undefined, 20_000,
    );
    await sleep(1000);
    assert.equal(gone(restarted), false, 'the restarted application is still running');

    await endProcess(restarted);
    assert.equal(gone(restarted), true, 'the restarted application ended');
    assert.equal(existsSync(`/proc/${first}`) && !gone(first), false);
  });
});
