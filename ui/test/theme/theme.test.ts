import { act, renderHook } from '@testing-library/react';
import { afterEach, describe, expect, it } from 'vitest';
import { applyThemeSetting, breakpointFor, darkTheme, lightTheme, useTheme, useThemeEngine, withAlpha } from '@/theme';

afterEach(() => {
  act(() => {
    useThemeEngine.setState({ adaptive: true, selected: 'light', systemScheme: 'light' });
  });
});

describe('theme records', () => {
  it('share spacing, radii, density and typography; differ in palette', () => {
    for (const key of ['spacing', 'borderRadius', 'density', 'typography'] as const) {
      expect(darkTheme[key]).toEqual(lightTheme[key]);
    }
    expect(lightTheme.density).toEqual({ pad: 12, gap: 10, rowH: 40, fontBase: 14 });
    expect(lightTheme.colors.chart).toBe(lightTheme.accent);
    expect(darkTheme.colors.chart).toBe(darkTheme.accent2);
    for (const t of [lightTheme, darkTheme]) {
      expect(t.colors.accent).toBe(t.accent);
      expect(t.colors.accent2).toBe(t.accent2);
    }
  });
});

describe('withAlpha', () => {
  it.each([
    ['#6e3759', '18', '#6e375918'],
    ['#B8462E', '60', '#B8462E60'],
    ['rgba(0, 0, 0, 0.08)', '40', 'rgba(0, 0, 0, 0.08)'],
    ['#fff', '50', '#fff'],
    ['#6e375918', '40', '#6e375918'],
  ])('%s + %s → %s', (color, alpha, expected) => {
    expect(withAlpha(color, alpha)).toBe(expected);
  });
});

describe('breakpoints', () => {
  it.each([
    [0, 'xs'],
    [575, 'xs'],
    [576, 'sm'],
    [767, 'sm'],
    [768, 'md'],
    [992, 'lg'],
    [1199, 'lg'],
    [1200, 'xl'],
  ] as const)('%d px is %s', (w, b) => {
    expect(breakpointFor(w)).toBe(b);
  });
});

describe('adaptive mode', () => {
  it('follows the system scheme until a theme is chosen, and again for "system"', () => {
    const { result } = renderHook(() => useTheme());
    expect(result.current).toBe(lightTheme);
    act(() => useThemeEngine.getState().setSystemScheme('dark'));
    expect(result.current).toBe(darkTheme);
    act(() => applyThemeSetting('light'));
    expect(result.current).toBe(lightTheme);
    act(() => useThemeEngine.getState().setSystemScheme('light'));
    act(() => applyThemeSetting('dark'));
    expect(result.current).toBe(darkTheme);
    act(() => applyThemeSetting('system'));
    expect(result.current).toBe(lightTheme);
  });
});
