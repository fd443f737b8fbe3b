import { create } from 'zustand';
import { createJSONStorage, persist } from 'zustand/middleware';
import type { FluxUnit } from '@/lib/flux';
import { startLanguage, type Language } from './locale';

export type ThemeSetting = 'system' | 'light' | 'dark';
export type CoordinateFormat = 'wgs84' | 'utm';
export type SettingsSection = 'general' | 'units' | 'sensorLimits' | 'about';

/** The seven settings that are saved and stored. */
export interface Settings {
  language: Language;
  theme: ThemeSetting;
  fluxUnit: FluxUnit;
  coordinateFormat: CoordinateFormat;
  /** Upper limit (ppm) of stream 53a4, null for none. */
  co2GssLimit: number | null;
  /** Upper limit (ppm) of stream 53aa. */
  co2LicorLimit: number | null;
  /** Upper limit (ppm) of stream 53ae. */
  co2VaisalaLimit: number | null;
}

export interface PendingSettings {
  pendingLanguage: Language;
  pendingTheme: ThemeSetting;
  pendingFluxUnit: FluxUnit;
  pendingCoordinateFormat: CoordinateFormat;
  pendingCo2GssLimit: number | null;
  pendingCo2LicorLimit: number | null;
  pendingCo2VaisalaLimit: number | null;
}

export interface SettingsState extends Settings, PendingSettings {
  settingsSection: SettingsSection;
  setSettingsSection: (section: SettingsSection) => void;
  setPendingLanguage: (value: Language) => void;
  setPendingTheme: (value: ThemeSetting) => void;
  setPendingFluxUnit: (value: FluxUnit) => void;
  setPendingCoordinateFormat: (value: CoordinateFormat) => void;
  setPendingCo2GssLimit: (value: number | null) => void;
  setPendingCo2LicorLimit: (value: number | null) => void;
  setPendingCo2VaisalaLimit: (value: number | null) => void;
  /** Every pending value takes effect (and is stored) in one change. */
  saveSettings: () => void;
  /** Unsaved edits are dropped. */
  resetPending: () => void;
}

export const SETTINGS_STORAGE_KEY = 'sluice-settings';

function pendingOf(s: Settings): PendingSettings {
  return {
    pendingLanguage: s.language,
    pendingTheme: s.theme,
    pendingFluxUnit: s.fluxUnit,
    pendingCoordinateFormat: s.coordinateFormat,
    pendingCo2GssLimit: s.co2GssLimit,
    pendingCo2LicorLimit: s.co2LicorLimit,
    pendingCo2VaisalaLimit: s.co2VaisalaLimit,
  };
}

function savedOf(s: PendingSettings): Settings {
  return {
    language: s.pendingLanguage,
    theme: s.pendingTheme,
    fluxUnit: s.pendingFluxUnit,
    coordinateFormat: s.pendingCoordinateFormat,
    co2GssLimit: s.pendingCo2GssLimit,
    co2LicorLimit: s.pendingCo2LicorLimit,
    co2VaisalaLimit: s.pendingCo2VaisalaLimit,
  };
}

function settingsOf(s: Settings): Settings {
  const { language, theme, fluxUnit, coordinateFormat, co2GssLimit, co2LicorLimit, co2VaisalaLimit } = s;
  return { language, theme, fluxUnit, coordinateFormat, co2GssLimit, co2LicorLimit, co2VaisalaLimit };
}

const oneOf =
  <T extends string>(...allowed: T[]) =>
  (v: unknown): v is T =>
    allowed.includes(v as T);
const isLimit = (v: unknown): v is number | null => v === null || (typeof v === 'number' && Number.isFinite(v));

const validators: { [K in keyof Settings]: (v: unknown) => v is Settings[K] } = {
  language: oneOf<Language>('en', 'it'),
  theme: oneOf<ThemeSetting>('system', 'light', 'dark'),
  fluxUnit: oneOf<FluxUnit>('mol/m²/d', 'g/m²/d'),
  coordinateFormat: oneOf<CoordinateFormat>('wgs84', 'utm'),
  co2GssLimit: isLimit,
  co2LicorLimit: isLimit,
  co2VaisalaLimit: isLimit,
};

/** The stored settings that are well formed; anything else keeps its initial value. */
function restoredSettings(stored: unknown): Partial<Settings> {
  if (typeof stored !== 'object' || stored === null) return {};
  const out: Partial<Settings> = {};
  for (const key of Object.keys(validators) as Array<keyof Settings>) {
    const value = (stored as Record<string, unknown>)[key];
    if (validators[key](value)) (out as Record<string, unknown>)[key] = value;
  }
  return out;
}

export function initialSettings(languageCode?: string): Settings {
  return {
    language: startLanguage(languageCode),
    theme: 'system',
    fluxUnit: 'mol/m²/d',
    coordinateFormat: 'wgs84',
    co2GssLimit: null,
    co2LicorLimit: null,
    co2VaisalaLimit: null,
  };
}

/** A settings store restored from local storage; `languageCode` replaces the device locale's. */
export function createSettingsStore(languageCode?: string) {
  const initial = initialSettings(languageCode);
  return create<SettingsState>()(
    persist(
      (set) => ({
        ...initial,
        ...pendingOf(initial),
        settingsSection: 'general',
        setSettingsSection: (settingsSection) => set({ settingsSection }),
        setPendingLanguage: (pendingLanguage) => set({ pendingLanguage }),
        setPendingTheme: (pendingTheme) => set({ pendingTheme }),
        setPendingFluxUnit: (pendingFluxUnit) => set({ pendingFluxUnit }),
        setPendingCoordinateFormat: (pendingCoordinateFormat) => set({ pendingCoordinateFormat }),
        setPendingCo2GssLimit: (pendingCo2GssLimit) => set({ pendingCo2GssLimit }),
        setPendingCo2LicorLimit: (pendingCo2LicorLimit) => set({ pendingCo2LicorLimit }),
        setPendingCo2VaisalaLimit: (pendingCo2VaisalaLimit) => set({ pendingCo2VaisalaLimit }),
        saveSettings: () => set((s) => savedOf(s)),
        resetPending: () => set((s) => pendingOf(s)),
      }),
      {
        name: SETTINGS_STORAGE_KEY,
        version: 0,
        storage: createJSONStorage(() => localStorage),
        partialize: (s) => settingsOf(s),
        // The Settings screen opens on the saved values, never on edits of an earlier run.
        merge: (stored, current) => {
          const saved = { ...settingsOf(current), ...restoredSettings(stored) };
          return { ...current, ...saved, ...pendingOf(saved) };
        },
      },
    ),
  );
}

export const useSettingsStore = createSettingsStore();
