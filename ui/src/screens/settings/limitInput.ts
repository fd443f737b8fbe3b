/**
 * The pending limit after the operator edited a limit field to `text`: none for an empty text, the whole number
 * of the text's leading decimal digits when it is above 0, and otherwise the previous value unchanged
 * (so 0, a negative number or letters leave the field as it was, and "12abc" gives 12).
 */
export function editedLimit(text: string, previous: number | null): number | null {
  if (text === '') return null;
  const digits = /^\d+/.exec(text);
  if (!digits) return previous;
  const value = Number(digits[0]);
  return value > 0 ? value : previous;
}

/** The text a limit field shows: the number, or empty for none. */
export function limitText(value: number | null): string {
  return value === null ? '' : String(value);
}
