import { useSyncExternalStore } from 'react';

/** Window widths (px) from which each breakpoint applies. */
export const breakpoints = { xs: 0, sm: 576, md: 768, lg: 992, xl: 1200 } as const;
export type Breakpoint = keyof typeof breakpoints;

export function breakpointFor(width: number): Breakpoint {
  const order: Breakpoint[] = ['xl', 'lg', 'md', 'sm'];
  return order.find((b) => width >= breakpoints[b]) ?? 'xs';
}

function subscribe(onChange: () => void) {
  window.addEventListener('resize', onChange);
  return () => window.removeEventListener('resize', onChange);
}

/** The breakpoint of the current window width, updated on resize. */
export function useBreakpoint(): Breakpoint {
  return useSyncExternalStore(
    subscribe,
    () => breakpointFor(window.innerWidth),
    () => 'xs',
  );
}
