export type Language = 'en' | 'it';

/** The language code of the device locale's first language ("it" for "it-CH"), lower case. */
export function deviceLanguageCode(): string {
  const nav = typeof navigator === 'undefined' ? undefined : navigator;
  const first = nav?.languages?.[0] ?? nav?.language ?? '';
  return languageCodeOf(first);
}

export function languageCodeOf(locale: string): string {
  return locale.split(/[-_]/)[0].trim().toLowerCase();
}

/** Italian only for an Italian locale; English for every other one. */
export function startLanguage(code: string = deviceLanguageCode()): Language {
  return languageCodeOf(code) === 'it' ? 'it' : 'en';
}
