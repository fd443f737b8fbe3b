// The application's processes as the kernel sees them: which run below the driver, and how their main threads
// spend their time.
import { readdirSync, readFileSync } from 'node:fs';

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
