// At most one read per period: a change a full period after the last read reads at once, an earlier one
// schedules a single read for when the period is over, so the last change is always read.

export interface ThrottleClock {
  now(): number;
  setTimeout(fn: () => void, ms: number): unknown;
  clearTimeout(handle: unknown): void;
}

// The period is a duration: measured on the monotonic clock, which a time sync never sets back.
const realClock: ThrottleClock = {
  now: () => performance.now(),
  setTimeout: (fn, ms) => setTimeout(fn, ms),
  clearTimeout: (h) => clearTimeout(h as ReturnType<typeof setTimeout>),
};

export interface Throttle {
  /** A change happened. */
  notify(): void;
  /** Drops a scheduled read; nothing more is read. */
  cancel(): void;
}

/** `read` has just run (the caller's first read); later changes come through `notify`. */
export function createThrottle(periodMs: number, read: () => void, clock: ThrottleClock = realClock): Throttle {
  let lastRead = clock.now();
  let timer: unknown = null;
  let stopped = false;
  const run = () => {
    timer = null;
    lastRead = clock.now();
    read();
  };
  return {
    notify() {
      if (stopped || timer !== null) return;
      const wait = lastRead + periodMs - clock.now();
      if (wait <= 0) run();
      else timer = clock.setTimeout(run, wait);
    },
    cancel() {
      stopped = true;
      if (timer !== null) clock.clearTimeout(timer);
      timer = null;
    },
  };
}
