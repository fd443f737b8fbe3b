// Keeps the computer awake under a tag ("sluice-acquisition", "sluice-fw-update").
//
// Inside the desktop host the host's own inhibit comes first: it keeps the session from idling and from
// suspending, whether or not the window is visible. The web view's Screen Wake Lock keeps only the screen on
// and is dropped whenever the page is hidden, so it is the road outside the host, or when the host refuses.
// Without either, keep-awake does nothing.
import { hostInvoke, isDesktopHost } from '../bridge/host';

interface WakeLockHandle {
  released: boolean;
  release(): Promise<void>;
}

interface WakeLockApi {
  request(type: 'screen'): Promise<WakeLockHandle>;
}

type Hold = { road: 'host' } | { road: 'wakeLock'; handle: WakeLockHandle };

export const KEEP_AWAKE_ACTIVATE = 'plugin:keep-awake|activate';
export const KEEP_AWAKE_DEACTIVATE = 'plugin:keep-awake|deactivate';

// What the page asked for, answered at once by `isKeepAwakeActive`; what is actually held follows it in
// order, one change at a time, so that a quick off-and-on never leaves a stale hold or drops a fresh one.
const wanted = new Set<string>();
const holds = new Map<string, Hold>();
let queue: Promise<unknown> = Promise.resolve();
let visibilityHooked = false;

function wakeLockApi(): WakeLockApi | null {
  const nav = typeof navigator !== 'undefined' ? (navigator as Navigator & { wakeLock?: WakeLockApi }) : undefined;
  return nav?.wakeLock ?? null;
}

function enqueue<T>(step: () => Promise<T>): Promise<T> {
  const run = queue.then(step);
  queue = run.catch(() => undefined);
  return run;
}

// Takes a hold by the first road that answers; null when there is none. Rejects with the last road's error.
async function take(tag: string): Promise<Hold | null> {
  let failure: unknown = null;
  if (isDesktopHost()) {
    try {
      await hostInvoke(KEEP_AWAKE_ACTIVATE, { tag });
      return { road: 'host' };
    } catch (e) {
      failure = e;
    }
  }
  const api = wakeLockApi();
  if (api) {
    hookVisibility();
    return { road: 'wakeLock', handle: await api.request('screen') };
  }
  if (failure !== null) throw failure;
  return null;
}

async function give(tag: string, hold: Hold) {
  if (hold.road === 'host') await hostInvoke(KEEP_AWAKE_DEACTIVATE, { tag });
  else if (!hold.handle.released) await hold.handle.release();
}

// Brings what is held for `tag` in line with what is wanted.
async function reconcile(tag: string) {
  const hold = holds.get(tag);
  if (wanted.has(tag)) {
    if (hold && !(hold.road === 'wakeLock' && hold.handle.released)) return;
    holds.delete(tag);
    const taken = await take(tag);
    if (taken) holds.set(tag, taken);
  } else if (hold) {
    holds.delete(tag);
    await give(tag, hold);
  }
}

// The web view releases a screen wake lock when the page is hidden; take it again when the page is back.
function hookVisibility() {
  if (visibilityHooked || typeof document === 'undefined') return;
  visibilityHooked = true;
  document.addEventListener('visibilitychange', () => {
    if (document.visibilityState !== 'visible') return;
    for (const [tag, hold] of holds) {
      if (hold.road === 'wakeLock' && hold.handle.released) void enqueue(() => reconcile(tag)).catch(() => undefined);
    }
  });
}

/** Whether a tag currently holds the computer awake (as far as the page asked). */
export function isKeepAwakeActive(tag: string): boolean {
  return wanted.has(tag);
}

/** Holds the computer awake under `tag`; rejects with the error of the road that failed. */
export function activateKeepAwake(tag: string): Promise<void> {
  wanted.add(tag);
  return enqueue(() => reconcile(tag));
}

/** Releases `tag`; a tag that is not held is left alone. */
export function deactivateKeepAwake(tag: string): Promise<void> {
  wanted.delete(tag);
  return enqueue(() => reconcile(tag));
}
