import { useContext, useLayoutEffect, useRef, type ReactNode } from 'react';
import { useTheme } from '@/theme';
import { OnboardingContext } from './onboardingContext';

/** Space kept between a focused field and the bottom edge. */
const FOCUS_MARGIN = 24;

/**
 * The frame of a screen. Scrollable (the default), it offers itself to the guided tours as the
 * screen's scroller while mounted and keeps a focused field in view.
 */
export function ScreenLayout({ children, scrollable = true }: { children?: ReactNode; scrollable?: boolean }) {
  const theme = useTheme();
  // Screens may be drawn without the tour layer (in isolation); they then offer nothing.
  const tours = useContext(OnboardingContext);
  const ref = useRef<HTMLDivElement>(null);

  useLayoutEffect(() => {
    const el = ref.current;
    if (!scrollable || !tours || !el) return;
    tours.registerScroller({ element: el, offset: () => el.scrollTop });
    return () => tours.registerScroller(null);
  }, [scrollable, tours]);

  const pad = theme.density.pad;
  if (!scrollable) {
    return (
      <div ref={ref} data-screen="fixed" style={{ display: 'flex', flexDirection: 'column', flex: 1, height: '100%', gap: pad, background: theme.colors.bg }}>
        {children}
      </div>
    );
  }
  return (
    <div
      ref={ref}
      data-screen="scroll"
      onFocus={(e) => {
        const field = e.target as HTMLElement;
        if (field.matches?.('input, textarea, select')) field.scrollIntoView?.({ block: 'nearest' });
      }}
      style={{
        display: 'flex',
        flexDirection: 'column',
        flex: 1,
        height: '100%',
        overflowY: 'auto',
        boxSizing: 'border-box',
        padding: pad,
        gap: pad,
        scrollPaddingBottom: FOCUS_MARGIN,
        background: theme.colors.bg,
      }}
    >
      {children}
    </div>
  );
}
