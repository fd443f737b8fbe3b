import { describe, expect, it } from 'vitest';
import { installOrientationPolyfill } from '@/shell/polyfills';

/** A window whose screen has no orientation, with or without media queries. */
function bareWindow(portraitQuery: boolean | null): Window {
  const screen = {} as Screen;
  const matchMedia =
    portraitQuery === null ? undefined : (q: string) => ({ matches: q === '(orientation: portrait)' && portraitQuery }) as MediaQueryList;
  return { screen, matchMedia } as unknown as Window;
}

describe('screen orientation stand-in', () => {
  it.each([
    [false, 'landscape-primary'],
    [true, 'portrait-primary'],
    [null, 'portrait-primary'],
  ])('portrait query %s gives %s, angle 0, inert listeners', (portrait, type) => {
    const win = bareWindow(portrait);
    installOrientationPolyfill(win);
    const o = win.screen.orientation;
    expect([o.type, o.angle]).toEqual([type, 0]);
    expect(o.dispatchEvent(new Event('change'))).toBe(false);
  });

  it('an existing orientation object is kept', () => {
    const existing = { type: 'portrait-secondary' } as ScreenOrientation;
    const win = { screen: { orientation: existing } } as unknown as Window;
    installOrientationPolyfill(win);
    expect(win.screen.orientation).toBe(existing);
  });
});
