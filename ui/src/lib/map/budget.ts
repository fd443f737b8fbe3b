// Browsers keep only so many WebGL contexts per page (16 in Chromium and WebKitGTK here) and take the oldest
// away past that, so a long list of small maps would blank its first ones. The small maps of a list share
// this budget: at most `LIVE_MAP_LIMIT` live at once, those in view; the others show a picture of their map.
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

/** A scroller has rested once this long has passed without a scroll. */
export const SCROLL_REST_MS = 250;

/** Whether a scroller is at rest, one record per scroller whatever the number of maps in it. */
class ScrollRest {
  resting = true;
  private timer: ReturnType<typeof setTimeout> | undefined;
  private listeners = new Set<Listener>();

  constructor(target: EventTarget) {
    target.addEventListener('scroll', this.onScroll, { passive: true });
  }

  private onScroll = () => {
    clearTimeout(this.timer);
    this.timer = setTimeout(() => this.set(true), SCROLL_REST_MS);
    if (this.resting) this.set(false);
  };

  private set(resting: boolean) {
    this.resting = resting;
    for (const l of [...this.listeners]) l();
  }

  subscribe = (listener: Listener) => {
    this.listeners.add(listener);
    return () => void this.listeners.delete(listener);
  };
}

const rests = new WeakMap<EventTarget, ScrollRest>();

function scrollRestOf(target: EventTarget): ScrollRest {
  let rest = rests.get(target);
  if (!rest) {
    rest = new ScrollRest(target);
    rests.set(target, rest);
  }
  return rest;
}

/**
 * Whether the element's map may live: while it is in view and holds a slot of the budget. Maps are made and
 * taken away only while the list's scroller rests: making one takes the page long enough to stall a scroll, so
 * a card scrolled by shows its picture (or its empty box) and gets its map once the operator stops. Without
 * IntersectionObserver every element counts as in view.
 */
export function useLiveMapSlot(ref: React.RefObject<Element | null>, budget: LiveMapBudget = listMapBudget): boolean {
  const [token] = useState(() => Symbol('live map'));
  const [inView, setInView] = useState(typeof IntersectionObserver === 'undefined');
  const [rest, setRest] = useState<ScrollRest | null>(null);

  useEffect(() => {
    const el = ref.current;
    if (!el) return;
    const scroller = scrollParent(el);
    setRest(scrollRestOf(scroller ?? el.ownerDocument));
    if (typeof IntersectionObserver === 'undefined') return;
    // Measured against the list's own scroller: against the window, the scroller's clipping is not seen.
    const observer = new IntersectionObserver((entries) => setInView(entries.some((e) => e.isIntersecting)), { root: scroller });
    observer.observe(el);
    return () => observer.disconnect();
  }, [ref]);

  const resting = useSyncExternalStore(rest?.subscribe ?? noSubscription, () => rest?.resting ?? true);
  // While the scroller moves, the card keeps what it has: no map is made or taken away.
  const [wanted, setWanted] = useState(inView);
  useEffect(() => {
    if (resting) setWanted(inView);
  }, [resting, inView]);

  useEffect(() => {
    if (!wanted) return;
    budget.request(token);
    return () => budget.release(token);
  }, [wanted, budget, token]);

  return useSyncExternalStore(budget.subscribe, () => wanted && budget.holds(token));
}

const noSubscription = () => () => undefined;
