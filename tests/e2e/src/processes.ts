// The application's processes as the kernel sees them: which run below the driver, and how their main threads
// spend their time.
import { readdirSync, readFileSync } from 'node:fs';
import { setTimeout as sleep } from 'node:timers/promises';

/** Whether `pid` has ended (gone, or a zombie its parent has not reaped yet). */
export function gone(pid: number): boolean {
  try {
    return readFileSync(`/proc/${pid}/stat`, 'utf8').includes(') Z ');
  } catch {
    return true;
  }
}

/** Ends one of the tests' own processes: SIGTERM, then SIGKILL when it is still there after `graceMs`. */
export async function endProcess(pid: number, graceMs = 5000): Promise<void> {
  const signal = (name: NodeJS.Signals) => {
    try {
      process.kill(pid, name);
    } catch {
      // Ended just now.
    }
  };
  if (gone(pid)) return;
  signal('SIGTERM');
  const deadline = Date.now() + graceMs;
  while (!gone(pid) && Date.now() < deadline) await sleep(100);
  if (!gone(pid)) signal('SIGKILL');
}

/** Every process below `pid`, with its command name. */
export function descendants(pid: number): { pid: number; comm: string }[] {
  const found: { pid: number; comm: string }[] = [];
  const walk = (parent: number): void => {
    let children: number[] = [];
    try {
      for (const task of readdirSync(`/proc/${parent}/task`)) {
        children.push(
          ...readFileSync(`/proc/${parent}/task/${task}/children`, 'utf8').split(/\s+/).filter(Boolean).map(Number),
        );
      }
    } catch {
      return;
    }
    for (const child of children) {
      try {
        found.push({ pid: child, comm: readFileSync(`/proc/${child}/comm`, 'utf8').trim() });
      } catch {
        continue;
      }
      walk(child);
    }
  };
  walk(pid);
  return found;
}

/**
 * The longest stretch in which a process's main thread ran without a break (and so served no event), while
 * `work` runs: sampled about every millisecond; a stretch is consecutive samples in which the thread was on the
 * processor for at least 3/4 of the time.
 */
export async function longestStall(pid: number, work: Promise<unknown>): Promise<number> {
  let done = false;
  const finished = work.finally(() => {
    done = true;
  });
  let longest = 0;
  let stretch = 0;
  let lastWall = performance.now();
  let lastCpu = threadTimes(pid).cpuMs;
  while (!done) {
    await new Promise((resolve) => setTimeout(resolve, 1));
    const wall = performance.now();
    const cpu = threadTimes(pid).cpuMs;
    const interval = wall - lastWall;
    if (cpu - lastCpu >= 0.75 * interval) {
      stretch += interval;
      longest = Math.max(longest, stretch);
    } else {
      stretch = 0;
    }
    lastWall = wall;
    lastCpu = cpu;
  }
  await finished;
  return longest;
}

/** A thread's time on a processor and its time ready to run but waiting for one, in ms since it started. */
export function threadTimes(pid: number, tid = pid): { cpuMs: number; waitedMs: number } {
  const [cpu, waited] = readFileSync(`/proc/${pid}/task/${tid}/schedstat`, 'utf8').split(' ').map(Number);
  return { cpuMs: cpu! / 1e6, waitedMs: waited! / 1e6 };
}

/** What one process holds now: resident memory (MB), threads and open descriptors. */
export interface ProcessFigures {
  rssMb: number;
  threads: number;
  fds: number;
}

export function processFigures(pid: number): ProcessFigures {
  const status = readFileSync(`/proc/${pid}/status`, 'utf8');
  const field = (name: string): number => Number(new RegExp(`^${name}:\\s*(\\d+)`, 'm').exec(status)?.[1] ?? NaN);
  return { rssMb: field('VmRSS') / 1024, threads: field('Threads'), fds: readdirSync(`/proc/${pid}/fd`).length };
}

/** The application's own process and WebKit's web process below it (the page's), by their command names. */
export function appProcesses(appPid: number): { host: number; web: number } {
  const web = descendants(appPid).find((p) => p.comm.startsWith('WebKitWebProces'));
  if (!web) throw new Error(`no WebKit web process below ${appPid}`);
  return { host: appPid, web: web.pid };
}
