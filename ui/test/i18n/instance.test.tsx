import { act, cleanup, render, screen } from '@testing-library/react';
import { I18nextProvider, useTranslation } from 'react-i18next';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { createI18n } from '@/i18n';

afterEach(() => {
  cleanup();
  vi.unstubAllGlobals();
});

describe('language choice', () => {
  it.each([
    ['fr-FR', 'en'],
    ['de', 'en'],
    ['en-GB', 'en'],
    ['it-CH', 'it'],
    ['it', 'it'],
    ['', 'en'],
  ])('locale %j starts in %s', (locale, language) => {
    const i18n = createI18n(locale);
    expect(i18n.language).toBe(language);
    expect(i18n.t('nav.settings')).toBe(language === 'it' ? 'Impostazioni' : 'Settings');
  });

  it('reads the device locale by default', () => {
    vi.stubGlobal('navigator', { languages: ['it-IT'], language: 'it-IT' });
    expect(createI18n().language).toBe('it');
    vi.stubGlobal('navigator', { languages: ['fr-FR'], language: 'fr-FR' });
    expect(createI18n().language).toBe('en');
  });

  it('falls back to English for a key the current table lacks', () => {
    const i18n = createI18n('it');
    i18n.addResource('en', 'translation', 'probe.onlyEnglish', 'English only');
    expect(i18n.t('probe.onlyEnglish')).toBe('English only');
  });
});

describe('lookups', () => {
  it('fills placeholders without escaping', () => {
    const i18n = createI18n('en');
    expect(i18n.t('soilTemp.chamberMean', { value: 20 })).toBe('Chamber sensor mean: 20 °C');
    expect(i18n.t('archive.downloadSaved', { name: '<b>a&b</b>.xlsx' })).toBe('Saved <b>a&b</b>.xlsx');
  });

  it('returns a whole group as an object of texts', () => {
    const i18n = createI18n('it');
    const timing = i18n.t('deviceConfig.timing', { returnObjects: true }) as Record<string, string>;
    expect(timing.warmUp).toBe('Riscaldamento (s)');
    expect(timing.freqDay).toBe('Una volta al giorno');
    const fields = i18n.t('deviceMaintenance.vexelConfig.fields', { returnObjects: true }) as Record<string, string>;
    expect(Object.keys(fields)).toHaveLength(8);
  });

  it('shows a value holding markup as text and re-renders on a language change', async () => {
    const i18n = createI18n('en');
    function Saved({ name }: { name: string }) {
      const { t } = useTranslation();
      return <p data-testid="msg">{t('archive.downloadSaved', { name })}</p>;
    }
    render(
      <I18nextProvider i18n={i18n}>
        <Saved name="<img src=x onerror=alert(1)>" />
      </I18nextProvider>,
    );
    const msg = screen.getByTestId('msg');
    expect(msg.textContent).toBe('Saved <img src=x onerror=alert(1)>');
    expect(msg.querySelector('img')).toBeNull();

    await act(async () => {
      await i18n.changeLanguage('it');
    });
    expect(screen.getByTestId('msg').textContent).toBe('Salvato <img src=x onerror=alert(1)>');
  });
});
