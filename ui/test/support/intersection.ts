// A controllable IntersectionObserver: the test says which observed elements are near the view.
export interface FakeIntersections {
  /** marks elements near (true) or far (false) and tells their observers */
  set(elements: Element[], near: boolean): void;
  observed(): Element[];
  restore(): void;
}

export function fakeIntersections(): FakeIntersections {
  const original = globalThis.IntersectionObserver;
  const observers = new Set<{ cb: IntersectionObserverCallback; els: Set<Element>; self: IntersectionObserver }>();
  class Fake {
    private entry: { cb: IntersectionObserverCallback; els: Set<Element>; self: IntersectionObserver };
    constructor(cb: IntersectionObserverCallback) {
      this.entry = { cb, els: new Set(), self: this as unknown as IntersectionObserver };
      observers.add(this.entry);
    }
    observe(el: Element) {
      this.entry.els.add(el);
    }
    unobserve(el: Element) {
      this.entry.els.delete(el);
    }
    disconnect() {
      observers.delete(this.entry);
    }
    takeRecords() {
      return [];
    }
  }
  globalThis.IntersectionObserver = Fake as unknown as typeof IntersectionObserver;
  return {
    set(elements, near) {
      for (const o of [...observers]) {
        const mine = elements.filter((e) => o.els.has(e));
        if (mine.length > 0) o.cb(mine.map((target) => ({ target, isIntersecting: near }) as IntersectionObserverEntry), o.self);
      }
    },
    observed: () => [...observers].flatMap((o) => [...o.els]),
    restore: () => {
      globalThis.IntersectionObserver = original;
    },
  };
}
