// A first run without an instrument: `scripts/run --simulated` with the built program opens the application
// against the project's own peers; the operator scans, connects the simulated instrument, acquires and saves,
// and once the window is closed every process the run started is gone and its profile with them.
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { randomUUID } from 'node:crypto';
import { chmodSync, existsSync, mkdirSync, mkdtempSync, readdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, describe, it } from 'node:test';
import { App, findBinary, Sandbox } from '../src/app.js';
import { queryArchive } from '../src/archive.js';
import { descendants, endProcess } from '../src/processes.js';
import { INSTRUMENT_NAME, Road } from '../src/road.js';
import { waitFor } from '../src/webdriver.js';

const SITE = 'First run';
const POINT = 'P-01';
const ACQUIRE_MS = 4000;
const CO2_STREAM = '53a4';
/** The script bounds the program's end and the peers' to 10 s each; a loaded machine gets some more. */
const ALL_GONE_MS = 45_000;

function repoTop(): string {
  return process.env.SLUICE_TOP ?? join(process.cwd(), '../..');
}

/** A process's state letter and start time (in clock ticks since boot), or null once it is reaped. */
function stateOf(pid: number): { state: string; start: string } | null {
  try {
    const fields = readFileSync(`/proc/${pid}/stat`, 'utf8').replace(/^.*\) /s, '').split(' ');
    return { state: fields[0]!, start: fields[19]! };
  } catch {
    return null;
  }
}

/** The processes of `seen` still running: same pid and start time (not a later one given that pid), no zombie. */
function stillRunning(seen: { pid: number; comm: string; start: string }[]): { pid: number; comm: string }[] {
  return seen.filter((p) => {
    const now = stateOf(p.pid);
    return now !== null && now.start === p.start && now.state !== 'Z';
  }).map(({ pid, comm }) => ({ pid, comm }));
}

/** One variable of a process's environment. */
function environOf(pid: number, name: string): string | undefined {
  const entry = readFileSync(`/proc/${pid}/environ`, 'utf8').split('\0').find((e) => e.startsWith(`${name}=`));
  return entry?.slice(name.length + 1);
}

/**
 * The running processes that have `value` as their `name`: whatever the program started carries its
 * environment, also what it started through a session bus (that bus, the accessibility bus, dconf), which
 * leaves the run's process tree.
 */
function runningWith(name: string, value: string): { pid: number; comm: string }[] {
  const found: { pid: number; comm: string }[] = [];
  for (const entry of readdirSync('/proc')) {
    const pid = Number(entry);
    if (!Number.isInteger(pid) || pid === process.pid) continue;
    try {
      if (environOf(pid, name) === value && stateOf(pid)?.state !== 'Z') {
        found.push({ pid, comm: readFileSync(`/proc/${pid}/comm`, 'utf8').trim() });
      }
    } catch {
      // Gone meanwhile, or another user's.
    }
  }
  return found;
}

describe('scripts/run --simulated', () => {
  const sandbox = new Sandbox();
  let app: App | undefined;

  after(async () => {
    try {
      await app?.stop();
    } finally {
      sandbox.remove();
    }
  });

  it('connects the simulated instrument, acquires and saves; closing the window ends every peer', async () => {
    app = await App.start(sandbox, { SLUICE_RUN_BINARY: findBinary() }, {
      binary: join(repoTop(), 'scripts/run'),
      args: ['--simulated', '--automation'],
    });
    const [script] = app.pids();
    assert.ok(script, 'the script runs below the driver');
    const started = descendants(script);
    const seen = [{ pid: script, comm: 'run' }, ...started].map((p) => ({ ...p, start: stateOf(p.pid)?.start ?? '' }));
    const program = started.find((p) => p.comm === 'sluice');
    assert.ok(program, `the program runs below the script: ${JSON.stringify(started)}`);
    for (const comm of ['dbus-daemon', 'python3', 'node']) {
      assert.ok(started.some((p) => p.comm === comm), `a ${comm} of the peers runs below the script: ${JSON.stringify(started)}`);
    }
    // The bus and the data are the run's own, not the system's nor the caller's.
    assert.match(environOf(program.pid, 'DBUS_SYSTEM_BUS_ADDRESS') ?? '', /^unix:path=\//);
    const data = environOf(program.pid, 'XDG_DATA_HOME');
    assert.ok(data && !data.startsWith(sandbox.dir) && existsSync(data), `the run's data folder: ${data}`);

    // The operator's first acquisition: scan, the instrument's row, start, a few seconds, stop, save.
    const road = new Road(app);
    await road.connect(INSTRUMENT_NAME);
    await road.acquireAndSave(true, ACQUIRE_MS, SITE, POINT);
    const rows = await queryArchive<{ site: string; sampling_point: string; device_name: string; data: string }>(
      app, 'SELECT site, sampling_point, device_name, data FROM acquisitions');
    assert.deepEqual(rows.map((r) => [r.site, r.sampling_point, r.device_name]), [[SITE, POINT, INSTRUMENT_NAME]]);
    const co2 = (JSON.parse(rows[0]!.data) as Record<string, unknown[]>)[CO2_STREAM] ?? [];
    assert.ok(co2.length >= 2, `the CO₂ samples saved: ${JSON.stringify(co2)}`);

    // The window closes; the script, the program, the peers, the service and its bus all end.
    const stopping = app;
    app = undefined;
    // The script's own end (the program's, then the peers') is bounded in it to 10 s each.
    await stopping.stop(ALL_GONE_MS);
    await waitFor('every process of the run to end', async () => (stillRunning(seen).length === 0 ? true : undefined), ALL_GONE_MS)
      .catch((e: unknown) => {
        throw new Error(`${String(e)}; still running: ${JSON.stringify(stillRunning(seen))}`);
      });
    assert.ok(!existsSync(data), `the run's profile ${data} is removed`);
    // Nor is anything left that the program started outside the run's tree: without a session bus of the
    // caller's, the run's own bus ends with it, and what was started on it.
    await waitFor('what the program started to end', async () => (runningWith('XDG_DATA_HOME', data).length === 0 ? true : undefined), ALL_GONE_MS)
      .catch((e: unknown) => {
        throw new Error(`${String(e)}; still running: ${JSON.stringify(runningWith('XDG_DATA_HOME', data))}`);
      });
  });
});

/**
 * `scripts/run --simulated` as an operator starts it on a display without a session bus: no driver, the
 * project's own build in place (npm and cmake stand-ins record what would have been built). Everything the
 * run starts carries a mark in its environment, so what outlives it is found wherever it was started from.
 */
describe('scripts/run --simulated on a bare X server', () => {
  const dir = mkdtempSync(join(tmpdir(), 'sluice-run-'));
  const stubs = join(dir, 'bin');
  const calls = join(dir, 'calls');
  const mark = randomUUID();

  after(async () => {
    for (const p of runningWith('SLUICE_RUN_MARK', mark)) await endProcess(p.pid, 2000);
    rmSync(dir, { recursive: true, force: true });
  });

  /** One start, until its window's page runs; then the window closes. Answers what the script printed. */
  async function startAndClose(): Promise<string> {
    const env: NodeJS.ProcessEnv = {
      ...process.env,
      PATH: `${stubs}:${process.env.PATH ?? ''}`,
      XDG_STATE_HOME: join(dir, 'state'),
      XDG_RUNTIME_DIR: join(dir, 'runtime'),
      SLUICE_RUN_MARK: mark,
    };
    for (const name of ['DBUS_SESSION_BUS_ADDRESS', 'SLUICE_RUN_BINARY', 'AT_SPI_BUS_ADDRESS', 'NO_AT_BRIDGE']) delete env[name];
    const script = spawn(join(repoTop(), 'scripts/run'), ['--simulated'], { env, stdio: ['ignore', 'pipe', 'pipe'] });
    let printed = '';
    script.stdout.on('data', (chunk: Buffer) => (printed += chunk.toString()));
    script.stderr.on('data', (chunk: Buffer) => (printed += chunk.toString()));
    try {
      const web = await waitFor('the window\'s page to run', async () =>
        descendants(script.pid!).find((p) => p.comm.startsWith('WebKitWebProces')), 120_000)
        .catch((e: unknown) => {
          throw new Error(`${String(e)}; the script printed: ${printed}`);
        });
      assert.ok(web);
      const program = descendants(script.pid!).find((p) => p.comm === 'sluice');
      assert.ok(program, 'the program runs below the script');
      // The window closes: the program ends, and the script ends the peers and what it started.
      await endProcess(program.pid, ALL_GONE_MS);
      await waitFor('the script to end', async () => (script.exitCode !== null || script.signalCode !== null ? true : undefined), ALL_GONE_MS);
    } finally {
      if (script.exitCode === null && script.signalCode === null) await endProcess(script.pid!, 5000);
    }
    await waitFor('every process of the run to end', async () => (runningWith('SLUICE_RUN_MARK', mark).length === 0 ? true : undefined), ALL_GONE_MS)
      .catch((e: unknown) => {
        throw new Error(`${String(e)}; still running: ${JSON.stringify(runningWith('SLUICE_RUN_MARK', mark))}`);
      });
    return printed;
  }

  const built = () => (existsSync(calls) ? readFileSync(calls, 'utf8') : '').split('\n').filter((l) => / run build|--build/.test(l));

  it('the first start builds and says so, the second opens the window without a build; neither leaves a process', async () => {
    const program = join(repoTop(), 'build/host/src/app/sluice');
    assert.ok(existsSync(program), `the project's build in place: ${program}`);
    mkdirSync(stubs);
    mkdirSync(join(dir, 'runtime'), { mode: 0o700 });
    // The build's steps only say what they were asked: the program in place stands for what they would build.
    for (const name of ['npm', 'cmake']) {
      writeFileSync(join(stubs, name), `#!/bin/sh\nprintf '%s\\n' "${name} $*" >> '${calls}'\n`);
      chmodSync(join(stubs, name), 0o755);
    }

    const first = await startAndClose();
    assert.match(first, /This start builds/);
    assert.ok(built().length > 0, `the first start builds: ${JSON.stringify(built())}`);

    rmSync(calls, { force: true });
    const second = await startAndClose();
    assert.doesNotMatch(second, /This start builds/);
    assert.deepEqual(built(), [], 'the second start builds nothing');
  });
});
