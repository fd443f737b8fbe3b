import i18next, { type i18n as I18n } from 'i18next';
import { initReactI18next } from 'react-i18next';
import { deviceLanguageCode, startLanguage } from '@/lib/settings/locale';
import { en } from './locales/en';
import { it } from './locales/it';

export { en, it };
export type { Translation } from './locales/en';

export const SUPPORTED_LANGUAGES = ['en', 'it'] as const;

export const resources = {
  en: { translation: en },
  it: { translation: it },
} as const;

/**
 * A string-table instance starting in the language of `localeCode` (the device locale by
 * default): Italian for "it", English for every other language and for missing keys.
 * Texts are inserted unescaped; they are only ever rendered as React text, never as markup.
 */
export function createI18n(localeCode: string = deviceLanguageCode()): I18n {
  const instance = i18next.createInstance();
  void instance.use(initReactI18next).init({
    resources,
    lng: startLanguage(localeCode),
    fallbackLng: 'en',
    supportedLngs: SUPPORTED_LANGUAGES,
    interpolation: { escapeValue: false },
    returnNull: false,
    initAsync: false,
  });
  return instance;
}

/** The one instance the user interface uses. */
export const i18n = createI18n();
