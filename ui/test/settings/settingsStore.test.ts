import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { createSettingsStore, SETTINGS_STORAGE_KEY, startLanguage } from '@/lib/settings';

const stored = () => JSON.parse(localStorage.getItem(SETTINGS_STORAGE_KEY) ?? 'null');

beforeEach(() => localStorage.clear());
afterEach(() => vi.unstubAllGlobals());

describe('settings store', () => {
  it('stores exactly the seven settings with version 0 after a change', () => {
    const store = createSettingsStore('en');
    store.getState().setPendingTheme('dark');
    store.getState().setPendingCo2LicorLimit(5000);
    store.getState().setSettingsSection('units');
    store.getState().saveSettings();
    expect(stored()).toEqual({
      state: {
        language: 'en',
        theme: 'dark',
        fluxUnit: 'mol/m²/d',
        coordinateFormat: 'wgs84',
        co2GssLimit: null,
        co2LicorLimit: 5000,
        co2VaisalaLimit: null,
      },
      version: 0,
    });
  });

  it('keeps a pending value without effect until it is saved', () => {
    const store = createSettingsStore('en');
    store.getState().setPendingTheme('dark');
    store.getState().setPendingFluxUnit('g/m²/d');
    expect(store.getState().theme).toBe('system');
    expect(store.getState().fluxUnit).toBe('mol/m²/d');
    expect(stored()?.state?.theme ?? 'system').toBe('system');

    store.getState().saveSettings();
    expect(store.getState()).toMatchObject({ theme: 'dark', fluxUnit: 'g/m²/d' });
  });

  it('drops unsaved edits on resetPending', () => {
    const store = createSettingsStore('en');
    store.getState().setPendingLanguage('it');
    store.getState().setPendingCo2GssLimit(3000);
    store.getState().resetPending();
    expect(store.getState()).toMatchObject({ pendingLanguage: 'en', pendingCo2GssLimit: null, language: 'en' });
  });

  it('restarts with the pending values equal to the stored settings', () => {
    const first = createSettingsStore('en');
    first.getState().setPendingCoordinateFormat('utm');
    first.getState().saveSettings();
    first.getState().setPendingCoordinateFormat('wgs84');
    first.getState().setPendingTheme('light');

    const restarted = createSettingsStore('en');
    expect(restarted.getState()).toMatchObject({
      coordinateFormat: 'utm',
      pendingCoordinateFormat: 'utm',
      theme: 'system',
      pendingTheme: 'system',
      settingsSection: 'general',
    });
  });

  it('starts in the locale language until a language is stored', () => {
    expect(createSettingsStore('de').getState().language).toBe('en');
    expect(createSettingsStore('it').getState()).toMatchObject({ language: 'it', pendingLanguage: 'it' });

    const store = createSettingsStore('it');
    store.getState().setPendingLanguage('en');
    store.getState().saveSettings();
    expect(createSettingsStore('it').getState()).toMatchObject({ language: 'en', pendingLanguage: 'en' });
  });

  it('reads the start language from the device locale', () => {
    vi.stubGlobal('navigator', { languages: ['de-DE', 'it-IT'], language: 'de-DE' });
    expect(createSettingsStore().getState().language).toBe('en');
    vi.stubGlobal('navigator', { languages: ['it-CH'], language: 'it-CH' });
    expect(createSettingsStore().getState().language).toBe('it');
    expect(startLanguage('IT_it')).toBe('it');
  });

  it('keeps the initial value of a stored setting that is not well formed', () => {
    localStorage.setItem(
      SETTINGS_STORAGE_KEY,
      JSON.stringify({ state: { language: 'fr', theme: 'dark', co2GssLimit: 'lots' }, version: 0 }),
    );
    expect(createSettingsStore('en').getState()).toMatchObject({
      language: 'en',
      theme: 'dark',
      pendingTheme: 'dark',
      co2GssLimit: null,
    });
  });
});
