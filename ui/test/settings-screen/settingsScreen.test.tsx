import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { act, cleanup, screen, within } from '@testing-library/react';
import { i18n } from '@/i18n';
import { useOnboardingStore, useSettingsStore } from '@/lib/settings';
import { useStore } from '@/lib/store';
import { lightTheme, useThemeEngine } from '@/theme';
import {
  choose,
  heading,
  limitField,
  openSection,
  press,
  renderSettings,
  resetAll,
  saveButton,
  sectionTitle,
  shownChoice,
  storedSettings,
  typeLimit,
} from './render';

const GSS = 'GSS CO₂ max (ppm)';
const LICOR = 'Licor CO₂ max (ppm)';
const VAISALA = 'Vaisala CO₂ max (ppm)';

beforeEach(resetAll);
afterEach(cleanup);

describe('layout and sections', () => {
  it('shows the header, the four sections in order, and opens on General', () => {
    renderSettings();
    expect(heading()).toBe('Settings');
    expect(screen.getByText('App preferences and device-wide configuration.')).toBeTruthy();
    const rows = within(screen.getByRole('navigation')).getAllByRole('button');
    expect(rows.map((r) => r.textContent)).toEqual(['General', 'Units', 'Sensor limits', 'About']);
    expect(rows.map((r) => r.querySelector('[data-icon]')?.getAttribute('data-icon'))).toEqual([
      'settings',
      'bar-chart-2',
      'alert-triangle',
      'info',
    ]);
    expect(sectionTitle()).toBe('General');
    expect(rows[0].getAttribute('aria-current')).toBe('page');
    expect(saveButton().disabled).toBe(true);
  });

  it.each([
    ['Units', 'units', ['Flux unit', 'Coordinate format']],
    ['Sensor limits', 'sensorLimits', [GSS, LICOR, VAISALA]],
    ['About', 'about', ['App version', 'Platform']],
    ['General', 'general', ['Language', 'Theme', 'Reset walkthroughs']],
  ])('the %s row opens its section', (title, id, texts) => {
    renderSettings();
    openSection(title);
    expect(useSettingsStore.getState().settingsSection).toBe(id);
    expect(sectionTitle()).toBe(title);
    for (const text of texts) expect(screen.getAllByText(text).length).toBeGreaterThan(0);
    // Every section ends with the same footer.
    expect(screen.getByRole('button', { name: 'Cancel' })).toBeTruthy();
    expect(saveButton()).toBeTruthy();
  });

  it('the open row is tinted with the accent, the others are not', () => {
    renderSettings();
    openSection('Units');
    const rows = within(screen.getByRole('navigation')).getAllByRole('button');
    const tints = rows.map((r) => r.style.background);
    expect(tints[1]).not.toBe('transparent');
    expect(tints.filter((b) => b === 'transparent')).toHaveLength(3);
    expect(rows[1].querySelector('[data-icon]')?.getAttribute('stroke')).toBe(lightTheme.accent);
  });

  it('marks the navigation and the content as tour targets', () => {
    renderSettings();
    expect(document.querySelector('[data-coachmark="settings.nav"] nav')).toBeTruthy();
    expect(document.querySelector('[data-coachmark="settings.content"] h3')?.textContent).toBe('General');
  });
});

describe('edits are pending until saved', () => {
  it('choosing Italiano changes nothing on screen; Save switches every text at once and disables itself', async () => {
    renderSettings();
    choose('Language', 'Italiano');
    expect(shownChoice('Language')).toBe('Italiano');
    expect(heading()).toBe('Settings');
    expect(i18n.language).toBe('en');
    expect(useSettingsStore.getState().language).toBe('en');
    expect(storedSettings()?.language ?? 'en').toBe('en');
    expect(saveButton().disabled).toBe(false);

    await act(async () => press('Save'));
    expect(i18n.language).toBe('it');
    expect(heading()).toBe('Impostazioni');
    expect(sectionTitle()).toBe('Generale');
    expect(within(screen.getByRole('navigation')).getAllByRole('button').map((r) => r.textContent)).toEqual([
      'Generale',
      'Unità',
      'Limiti sensori',
      'Informazioni',
    ]);
    expect(saveButton().textContent).toBe('Salva');
    expect(saveButton().disabled).toBe(true);
    expect(storedSettings()?.language).toBe('it');
  });

  it('a pending theme leaves the shown theme alone until Save', () => {
    renderSettings();
    choose('Theme', 'Dark');
    expect(useThemeEngine.getState().adaptive).toBe(true);
    press('Save');
    expect(useThemeEngine.getState()).toMatchObject({ adaptive: false, selected: 'dark' });
    expect(document.documentElement.style.getPropertyValue('--sluice-bg')).toBe('#0e1116');

    choose('Theme', 'Light');
    expect(useThemeEngine.getState().selected).toBe('dark');
    press('Save');
    expect(useThemeEngine.getState()).toMatchObject({ adaptive: false, selected: 'light' });

    choose('Theme', 'System');
    press('Save');
    expect(useThemeEngine.getState().adaptive).toBe(true);
    expect(storedSettings()?.theme).toBe('system');
  });

  it('units take effect on Save and are stored', () => {
    renderSettings();
    openSection('Units');
    expect(shownChoice('Flux unit')).toBe('mol·m⁻²·d⁻¹');
    choose('Flux unit', 'g·m⁻²·d⁻¹');
    choose('Coordinate format', 'UTM');
    expect(useSettingsStore.getState()).toMatchObject({ fluxUnit: 'mol/m²/d', coordinateFormat: 'wgs84' });
    press('Save');
    expect(useSettingsStore.getState()).toMatchObject({ fluxUnit: 'g/m²/d', coordinateFormat: 'utm' });
    expect(storedSettings()).toMatchObject({ fluxUnit: 'g/m²/d', coordinateFormat: 'utm' });
  });

  it('choosing the saved value again leaves Save disabled', () => {
    renderSettings();
    choose('Language', 'Italiano');
    choose('Language', 'English');
    expect(saveButton().disabled).toBe(true);
  });

  it('Cancel after edits in several sections restores all of them', () => {
    useSettingsStore.setState({ co2LicorLimit: 800, pendingCo2LicorLimit: 800 });
    renderSettings();
    choose('Language', 'Italiano');
    choose('Theme', 'Dark');
    openSection('Units');
    choose('Flux unit', 'g·m⁻²·d⁻¹');
    openSection('Sensor limits');
    typeLimit(GSS, '5000');
    typeLimit(LICOR, '');
    expect(saveButton().disabled).toBe(false);

    press('Cancel');
    expect(limitField(GSS).value).toBe('');
    expect(limitField(LICOR).value).toBe('800');
    expect(saveButton().disabled).toBe(true);
    openSection('Units');
    expect(shownChoice('Flux unit')).toBe('mol·m⁻²·d⁻¹');
    openSection('General');
    expect(shownChoice('Language')).toBe('English');
    expect(shownChoice('Theme')).toBe('System');
    expect(heading()).toBe('Settings');
  });

  it('pending edits survive switching sections and leaving the screen', () => {
    const first = renderSettings();
    choose('Language', 'Italiano');
    openSection('Sensor limits');
    typeLimit(VAISALA, '2500');
    openSection('General');
    expect(shownChoice('Language')).toBe('Italiano');
    first.unmount();

    renderSettings();
    // The section is the store's too, so the screen reopens where it was left.
    expect(sectionTitle()).toBe('General');
    expect(shownChoice('Language')).toBe('Italiano');
    expect(saveButton().disabled).toBe(false);
    openSection('Sensor limits');
    expect(limitField(VAISALA).value).toBe('2500');
    expect(useSettingsStore.getState().co2VaisalaLimit).toBeNull();
  });
});

describe('sensor limit fields', () => {
  it('an empty limit shows the "—" placeholder and offers a numeric keypad', () => {
    renderSettings();
    openSection('Sensor limits');
    expect(screen.getByText('Readings above these limits will be clamped to the limit value.')).toBeTruthy();
    for (const label of [GSS, LICOR, VAISALA]) {
      expect(limitField(label).value).toBe('');
      expect(limitField(label).placeholder).toBe('—');
      expect(limitField(label).inputMode).toBe('numeric');
    }
  });

  it.each<[string, number | null, string, number | null]>([
    ['0 keeps a saved limit', 900, '0', 900],
    ['0 keeps none', null, '0', null],
    ['a negative number', 900, '-5', 900],
    ['letters', 900, 'abc', 900],
    ['letters after digits', null, '12abc', 12],
    ['a decimal', 900, '12.7', 12],
    ['leading zeros', null, '007', 7],
    ['a plain number', null, '4200', 4200],
    ['an empty field', 900, '', null],
    ['a leading space', 900, ' 12', 900],
  ])('%s: %s then "%s" → %s', (_, saved, typed, expected) => {
    useSettingsStore.setState({ co2GssLimit: saved, pendingCo2GssLimit: saved });
    renderSettings();
    openSection('Sensor limits');
    typeLimit(GSS, typed);
    expect(useSettingsStore.getState().pendingCo2GssLimit).toBe(expected);
    expect(limitField(GSS).value).toBe(expected === null ? '' : String(expected));
    expect(saveButton().disabled).toBe(expected === saved);
    // Nothing takes effect before Save.
    expect(useSettingsStore.getState().co2GssLimit).toBe(saved);
  });

  it('each field edits its own limit, and Save stores all three', () => {
    useSettingsStore.setState({ co2VaisalaLimit: 3000, pendingCo2VaisalaLimit: 3000 });
    renderSettings();
    openSection('Sensor limits');
    typeLimit(GSS, '5000');
    typeLimit(LICOR, '1200');
    typeLimit(VAISALA, '');
    expect(useSettingsStore.getState()).toMatchObject({ co2GssLimit: null, co2LicorLimit: null, co2VaisalaLimit: 3000 });
    press('Save');
    expect(useSettingsStore.getState()).toMatchObject({ co2GssLimit: 5000, co2LicorLimit: 1200, co2VaisalaLimit: null });
    expect(storedSettings()).toMatchObject({ co2GssLimit: 5000, co2LicorLimit: 1200, co2VaisalaLimit: null });
    expect(saveButton().disabled).toBe(true);
  });
});

describe('tour reset', () => {
  it('acts at once without Save: every tour unseen, the running one ended, an "ok" snackbar', () => {
    useOnboardingStore.setState({ seen: { connect: 1, archive: 1, settings: 1 }, activeTour: 'settings', stepIndex: 1 });
    renderSettings();
    choose('Theme', 'Dark');
    press('Reset');

    expect(useOnboardingStore.getState()).toMatchObject({ seen: {}, activeTour: null, stepIndex: 0 });
    expect(JSON.parse(localStorage.getItem('sluice-onboarding')!).state).toEqual({ seen: {} });
    const snackbar = screen.getByTestId('snackbar');
    expect(snackbar.textContent).toBe('Walkthroughs reset — they will show again on each screen.');
    expect(useStore.getState().snackbar?.kind).toBe('ok');
    expect(snackbar.style.background).toBe(lightTheme.colors.ok);
    // The pending theme is neither saved nor dropped by the reset.
    expect(useSettingsStore.getState()).toMatchObject({ theme: 'system', pendingTheme: 'dark' });
  });
});
