// Whether a box of a long list is in view with the list at rest. Work for a box (a map's picture) waits until
// the operator stops scrolling: done while the list moves, it would stall the scroll.
import { useEffect, useState, useSyncExternalStore } from 'react';

type Listener = () => void;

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
 * Whether the element is in view of its scroller, as last seen while the scroller rested: while it moves, the
 * answer stays what it was. Without IntersectionObserver every element counts as in view.
 */
export function useInViewAtRest(ref: React.RefObject<Element | null>): boolean {
  const [inView, setInView] = useState(typeof IntersectionObserver === 'undefined');
  const [rest, setRest] = useState<ScrollRest | null>(null);

  useEffect(() => {
    const el = ref.current;
    if (!el) return;
    const scroller = scrollParent(el);
    setRest(scrollRestOf(scroller ?? el.ownerDocument));
    if (typeof IntersectionObserver === 'undefined') return;
    // Seen at once, where the observer's first answer would come a frame later: the first boxes in view get
    // on with their work sooner.
    if (intersects(el, scroller)) setInView(true);
    // Measured against the list's own scroller: against the window, the scroller's clipping is not seen.
    const observer = new IntersectionObserver((entries) => setInView(entries.some((e) => e.isIntersecting)), { root: scroller });
    observer.observe(el);
    return () => observer.disconnect();
  }, [ref]);

  const resting = useSyncExternalStore(rest?.subscribe ?? noSubscription, () => rest?.resting ?? true);
  const [atRest, setAtRest] = useState(inView);
  useEffect(() => {
    if (resting) setAtRest(inView);
  }, [resting, inView]);
  return atRest;
}

const noSubscription = () => () => undefined;

/** Whether the element's box meets its scroller's (or the window's) now. */
function intersects(el: Element, scroller: Element | null): boolean {
  const box = el.getBoundingClientRect();
  const view = scroller?.getBoundingClientRect() ?? { top: 0, left: 0, bottom: window.innerHeight, right: window.innerWidth };
  return box.width > 0 && box.height > 0 && box.bottom > view.top && box.top < view.bottom && box.right > view.left && box.left < view.right;
}
