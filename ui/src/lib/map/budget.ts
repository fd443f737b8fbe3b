// Browsers keep only so many WebGL contexts per page (16 in Chromium and WebKitGTK here) and take the oldest
// away past that, so a long list of small maps would blank its first ones. The small maps of a list share
// this budget: at most `LIVE_MAP_LIMIT` live at once; the others show a picture of their map.
import { useEffect, useState, useSyncExternalStore } from 'react';

export const LIVE_MAP_LIMIT = 8;

type Listener = () => void;

/** Slots for live maps, granted in request order. */
export class LiveMapBudget {
  private holders = new Set<symbol>();
  private waiting: symbol[] = [];
  private listeners = new Set<Listener>();

  constructor(readonly limit = LIVE_MAP_LIMIT) {}

  subscribe = (listener: Listener) => {
    this.listeners.add(listener);
    return () => void this.listeners.delete(listener);
  };

  holds(token: symbol): boolean {
    return this.holders.has(token);
  }

  get live(): number {
    return this.holders.size;
  }

  request(token: symbol): void {
    if (this.holders.has(token) || this.waiting.includes(token)) return;
    this.waiting.push(token);
    this.grant();
  }

  release(token: symbol): void {
    this.waiting = this.waiting.filter((t) => t !== token);
    if (this.holders.delete(token)) this.grant();
    else this.notify();
  }

  private grant() {
    while (this.holders.size < this.limit && this.waiting.length > 0) this.holders.add(this.waiting.shift()!);
    this.notify();
  }

  private notify() {
    for (const l of [...this.listeners]) l();
  }
}

export const listMapBudget = new LiveMapBudget();

/** The nearest ancestor that scrolls vertically, or null for the window. */
function scrollParent(el: Element): Element | null {
  for (let p = el.parentElement; p; p = p.parentElement) {
    const overflow = getComputedStyle(p).overflowY;
    if (overflow === 'auto' || overflow === 'scroll') return p;
  }
  return null;
}

/**
 * Whether the element's map may live: while it is within one viewport height of the view and holds a slot of
 * the budget. Without IntersectionObserver every element counts as near.
 */
export function useLiveMapSlot(ref: React.RefObject<Element | null>, budget: LiveMapBudget = listMapBudget): boolean {
  const [token] = useState(() => Symbol('live map'));
  const [near, setNear] = useState(typeof IntersectionObserver === 'undefined');

  useEffect(() => {
    const el = ref.current;
    if (!el || typeof IntersectionObserver === 'undefined') return;
    // Measured against the list's own scroller: against the window, the scroller's clipping would leave only the
    // cards in sight, not those within a viewport height of it.
    const observer = new IntersectionObserver((entries) => setNear(entries.some((e) => e.isIntersecting)), {
      root: scrollParent(el),
      rootMargin: '100% 0px 100% 0px',
    });
    observer.observe(el);
    return () => observer.disconnect();
  }, [ref]);

  useEffect(() => {
    if (!near) return;
    budget.request(token);
    return () => budget.release(token);
  }, [near, budget, token]);

  return useSyncExternalStore(budget.subscribe, () => near && budget.holds(token));
}
