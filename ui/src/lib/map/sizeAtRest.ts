// The size of a box as it was when it last stopped changing: work for the box at its size (a map's picture)
// is done once per resize, not at every frame of a window being dragged wider.
import { useLayoutEffect, useState, type RefObject } from 'react';

export interface BoxSize {
  width: number;
  height: number;
}

/** A box has settled at its size once this long has passed without a change. */
export const SIZE_REST_MS = 250;

function sizeOf(el: Element): BoxSize {
  const { width, height } = el.getBoundingClientRect();
  return { width: Math.round(width), height: Math.round(height) };
}

/** The element's size in whole page pixels, measured when first laid out and again after each resize settles. */
export function useSizeAtRest(ref: RefObject<Element | null>): BoxSize | null {
  const [size, setSize] = useState<BoxSize | null>(null);
  useLayoutEffect(() => {
    const el = ref.current;
    if (!el) return;
    setSize(sizeOf(el));
    if (typeof ResizeObserver === 'undefined') return;
    let timer: ReturnType<typeof setTimeout> | undefined;
    const observer = new ResizeObserver(() => {
      clearTimeout(timer);
      timer = setTimeout(() => {
        const next = sizeOf(el);
        setSize((last) => (last && last.width === next.width && last.height === next.height ? last : next));
      }, SIZE_REST_MS);
    });
    observer.observe(el);
    return () => {
      observer.disconnect();
      clearTimeout(timer);
    };
  }, [ref]);
  return size;
}
