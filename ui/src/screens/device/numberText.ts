// Numbers typed into the device screens' fields.

const LEADING_NUMBER = /^[+-]?(\d+\.?\d*|\.\d+)([eE][+-]?\d+)?/;

/**
 * The decimal number at the start of a text (leading white space skipped, the rest ignored: "12abc" is 12);
 * NaN when there is none. A number followed by a decimal comma ("1,5", "0,07") is refused instead of being
 * read as its whole part: the operator meant a fraction.
 */
export function leadingNumber(text: string): number {
  const trimmed = text.trimStart();
  const match = LEADING_NUMBER.exec(trimmed);
  if (!match) return Number.NaN;
  const rest = trimmed.slice(match[0].length);
  if (/^,\d/.test(rest)) return Number.NaN;
  return Number(match[0]);
}

/** The whole text as a whole number within [min, max] (surrounding white space allowed); null otherwise. */
export function wholeNumberIn(text: string, min: number, max: number): number | null {
  const trimmed = text.trim();
  if (trimmed === '') return null;
  const n = Number(trimmed);
  return Number.isInteger(n) && n >= min && n <= max ? n : null;
}
