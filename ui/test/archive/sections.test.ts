import { describe, expect, test } from 'vitest';
import { dayLabel, timeLabel } from '@/screens/archive/sections';

const moments = [Date.UTC(2025, 5, 1, 7, 5), Date.UTC(2025, 11, 31, 23, 59), Date.UTC(2026, 0, 1, 0, 0)];
// Languages taken in turn, so a formatter kept for one language can never answer for another.
const languages = ['en', 'it', 'de', 'ja', 'en', 'fr', 'it'];

describe('day and time labels', () => {
  test.each(languages.map((language, i) => ({ language, i })))('$language: the platform’s own formatting ($i)', ({ language }) => {
    for (const ms of moments) {
      expect(dayLabel(ms, language)).toBe(
        new Date(ms).toLocaleDateString(language, { year: 'numeric', month: 'short', day: 'numeric' }).toUpperCase(),
      );
      expect(timeLabel(ms, language)).toBe(new Date(ms).toLocaleTimeString(language, { hour: '2-digit', minute: '2-digit' }));
    }
  });

  test('languages give their own forms', () => {
    const ms = moments[0]!;
    expect(new Set(['en', 'de', 'ja'].map((language) => dayLabel(ms, language))).size).toBe(3);
  });
});
