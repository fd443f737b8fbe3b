// Keeps the computer awake under a tag: the web view's Screen Wake Lock where it offers one. Where it does not,
// this is a no-op for now (the host's idle inhibit will be offered to the page as a shell service).

interface WakeLockHandle {
  released: boolean;
  release(): Promise<void>;
}

interface WakeLockApi {
  request(type: 'screen'): Promise<WakeLockHandle>;
}

const held = new Map<string, WakeLockHandle | null>();
let visibilityHooked = false;

function wakeLockApi(): WakeLockApi | null {
  const nav = typeof navigator !== 'undefined' ? (navigator as Navigator & { wakeLock?: WakeLockApi }) : undefined;
  return nav?.wakeLock ?? null;
}

// The web view releases a screen wake lock when the page is hidden; take it again when the page is back.
function hookVisibility() {
  if (visibilityHooked || typeof document === 'undefined') return;
  visibilityHooked = true;
  document.addEventListener('visibilitychange', () => {
    if (document.visibilityState !== 'visible') return;
    for (const [tag, handle] of held) {
      if (!handle || handle.released) void acquire(tag);
    }
  });
}

async function acquire(tag: string) {
  const api = wakeLockApi();
  if (!api) return;
  const handle = await api.request('screen');
  // Deactivated while the request was pending: give it back at once.
  if (!held.has(tag)) await handle.release();
  else held.set(tag, handle);
}

/** Whether a tag currently holds the computer awake. */
export function isKeepAwakeActive(tag: string): boolean {
  return held.has(tag);
}

export async function activateKeepAwake(tag: string): Promise<void> {
  if (held.has(tag)) return;
  held.set(tag, null);
  hookVisibility();
  await acquire(tag);
}

export async function deactivateKeepAwake(tag: string): Promise<void> {
  const handle = held.get(tag);
  held.delete(tag);
  if (handle && !handle.released) await handle.release();
}
