// The peers' time. Tests drive a ManualClock; a SystemClock follows the global timers (so Vitest's fake
// timers control it too, as it looks the timer functions up at every call).

export type TimerId = number;

export interface Clock {
  /** Milliseconds since the epoch. */
  now(): number;
  setTimeout(fn: () => void, ms: number): TimerId;
  clearTimeout(id: TimerId): void;
}

export class SystemClock implements Clock {
  private ids = new Map<number, ReturnType<typeof globalThis.setTimeout>>();
  private next = 1;
  now(): number { return Date.now(); }
  setTimeout(fn: () => void, ms: number): TimerId {
    const id = this.next++;
    this.ids.set(id, globalThis.setTimeout(() => { this.ids.delete(id); fn(); }, ms));
    return id;
  }
  clearTimeout(id: TimerId): void {
    const t = this.ids.get(id);
    if (t !== undefined) globalThis.clearTimeout(t);
    this.ids.delete(id);
  }
}

interface Pending { id: number; at: number; seq: number; fn: () => void }

/** A clock that moves only when told; timers due at the same moment run in the order they were set. */
export class ManualClock implements Clock {
  private t: number;
  private timers: Pending[] = [];
  private seq = 0;
  private nextId = 1;
  constructor(startMs = Date.UTC(2024, 4, 1, 8, 0, 0)) { this.t = startMs; }
  now(): number { return this.t; }
  setTimeout(fn: () => void, ms: number): TimerId {
    const id = this.nextId++;
    this.timers.push({ id, at: this.t + Math.max(0, ms), seq: this.seq++, fn });
    return id;
  }
  clearTimeout(id: TimerId): void { this.timers = this.timers.filter((p) => p.id !== id); }
  /** Moves time forward by ms, running every timer that falls due, with promise jobs settled between them. */
  async advance(ms: number): Promise<void> {
    const end = this.t + ms;
    await flush();
    for (;;) {
      this.timers.sort((a, b) => a.at - b.at || a.seq - b.seq);
      const first = this.timers[0];
      if (!first || first.at > end) break;
      this.timers.shift();
      this.t = first.at;
      first.fn();
      await flush();
    }
    this.t = end;
    await flush();
  }
  pendingTimers(): number { return this.timers.length; }
}

/** Lets queued promise jobs run (a few rounds, so chains of awaits settle). */
export async function flush(rounds = 20): Promise<void> {
  for (let i = 0; i < rounds; i++) await Promise.resolve();
}

/** A promise that resolves after ms on the given clock. */
export function sleep(clock: Clock, ms: number): Promise<void> {
  if (ms <= 0) return Promise.resolve();
  return new Promise((res) => clock.setTimeout(res, ms));
}

/** A repeating timer owned by whoever holds the returned stop function. */
export function every(clock: Clock, ms: number, fn: () => void): () => void {
  let id: TimerId | null = null;
  const tick = () => { id = clock.setTimeout(tick, ms); fn(); };
  id = clock.setTimeout(tick, ms);
  return () => { if (id !== null) clock.clearTimeout(id); id = null; };
}
