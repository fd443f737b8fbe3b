export type ThemeName = 'light' | 'dark';

export interface ThemeColors {
  bg: string;
  surface: string;
  surfaceAlt: string;
  border: string;
  borderStrong: string;
  text: string;
  textMuted: string;
  textFaint: string;
  ok: string;
  warn: string;
  err: string;
  info: string;
  chart: string;
  chartGrid: string;
  accent: string;
  accent2: string;
}

export interface Theme {
  name: ThemeName;
  accent: string;
  accent2: string;
  colors: ThemeColors;
  spacing: { xs: number; sm: number; md: number; lg: number; xl: number; xxl: number };
  borderRadius: { sm: number; md: number; lg: number; xl: number; full: number };
  density: { pad: number; gap: number; rowH: number; fontBase: number };
  typography: { mono: string };
}

const shared = {
  spacing: { xs: 4, sm: 8, md: 12, lg: 16, xl: 24, xxl: 32 },
  borderRadius: { sm: 4, md: 8, lg: 12, xl: 16, full: 9999 },
  density: { pad: 12, gap: 10, rowH: 40, fontBase: 14 },
  typography: { mono: 'ui-monospace, SFMono-Regular, monospace' },
} as const;

const LIGHT_ACCENT = '#6e3759';
const LIGHT_ACCENT2 = '#8a9a3a';
const DARK_ACCENT = '#c47fb5';
const DARK_ACCENT2 = '#c0ca52';

export const lightTheme: Theme = {
  name: 'light',
  accent: LIGHT_ACCENT,
  accent2: LIGHT_ACCENT2,
  colors: {
    bg: '#f5f3ee',
    surface: '#ffffff',
    surfaceAlt: '#faf8f3',
    border: 'rgba(0, 0, 0, 0.08)',
    borderStrong: 'rgba(0, 0, 0, 0.14)',
    text: '#1a1812',
    textMuted: '#5f5a4f',
    textFaint: '#8a8473',
    ok: '#3d8a55',
    warn: '#a86f1c',
    err: '#b8462e',
    info: '#2c6ea8',
    chart: LIGHT_ACCENT,
    chartGrid: 'rgba(0, 0, 0, 0.06)',
    accent: LIGHT_ACCENT,
    accent2: LIGHT_ACCENT2,
  },
  ...shared,
};

export const darkTheme: Theme = {
  name: 'dark',
  accent: DARK_ACCENT,
  accent2: DARK_ACCENT2,
  colors: {
    bg: '#0e1116',
    surface: '#161a21',
    surfaceAlt: '#1c2129',
    border: 'rgba(255, 255, 255, 0.08)',
    borderStrong: 'rgba(255, 255, 255, 0.14)',
    text: '#e9e6df',
    textMuted: '#a8a397',
    textFaint: '#6f6b62',
    ok: '#5fc28e',
    warn: '#e0a64a',
    err: '#e26a5a',
    info: '#6aa8e0',
    chart: DARK_ACCENT2,
    chartGrid: 'rgba(255, 255, 255, 0.06)',
    accent: DARK_ACCENT,
    accent2: DARK_ACCENT2,
  },
  ...shared,
};

export const themes: Readonly<Record<ThemeName, Theme>> = { light: lightTheme, dark: darkTheme };
