import type { TourRect } from '@/components/onboardingContext';

/** Space kept between a target scrolled into view and the scroller's top and bottom edges. */
export const SCROLL_MARGIN = 90;
/** The ring is drawn this far outside its target. */
export const RING_OUTSET = 6;
/** The top and bottom bars the ring stays clear of. */
export const BAR_HEIGHT = 52;

export interface VerticalSpan {
  top: number;
  height: number;
}

/**
 * How far the scroller must move so that the target lies at least 90 pixels inside its top and bottom edges:
 * negative scrolls up, positive down, 0 when it already does.
 */
export function scrollDistance(scroller: VerticalSpan, target: VerticalSpan): number {
  const { top: u, height: l } = scroller;
  const { top: n, height: f } = target;
  if (n < u + SCROLL_MARGIN) return n - (u + SCROLL_MARGIN);
  if (n + f > u + l - SCROLL_MARGIN) return n + f - (u + l - SCROLL_MARGIN);
  return 0;
}

export interface SafeArea {
  top: number;
  bottom: number;
}

/** The desktop window has no insets of its own. */
export const NO_SAFE_AREA: SafeArea = { top: 0, bottom: 0 };

export interface RingBox {
  top: number;
  left: number;
  width: number;
  height: number;
}

/** The highlight ring around a target, kept clear of the top and bottom bars. */
export function ringBox(target: TourRect, windowHeight: number, safe: SafeArea = NO_SAFE_AREA): RingBox {
  const top = Math.max(safe.top + BAR_HEIGHT, target.y - RING_OUTSET);
  const bottom = Math.min(windowHeight - safe.bottom - BAR_HEIGHT, target.y + target.height + RING_OUTSET);
  return { top, left: target.x - RING_OUTSET, width: target.width + RING_OUTSET * 2, height: Math.max(0, bottom - top) };
}

/** Whether a measured rectangle lies wholly inside the window's height (a scroll may still be moving it). */
export function withinWindow(rect: TourRect, windowHeight: number): boolean {
  return rect.y >= 0 && rect.y + rect.height <= windowHeight;
}
