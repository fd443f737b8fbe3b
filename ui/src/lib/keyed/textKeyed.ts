// Maps keyed by text that comes from outside (a file, an instrument, a handheld, the host) are objects without
// a prototype: a key "__proto__", "constructor" or "toString" is then an entry like any other, never a
// property every object inherits.

/** A new map without a prototype, holding the own entries of `from` (none when not given). */
export function textKeyed<T>(from?: Readonly<Record<string, T>>): Record<string, T> {
  const out: Record<string, T> = Object.create(null);
  if (from) for (const [k, v] of Object.entries(from)) out[k] = v;
  return out;
}

/** A copy of `map` with `key` set to `value`. */
export function withKey<T>(map: Readonly<Record<string, T>>, key: string, value: T): Record<string, T> {
  const out = textKeyed(map);
  out[key] = value;
  return out;
}

/** A copy of `map` without `key`. */
export function withoutKey<T>(map: Readonly<Record<string, T>>, key: string): Record<string, T> {
  const out = textKeyed(map);
  delete out[key];
  return out;
}

/** JSON text whose top level is such a map, read into one. */
export function parseTextKeyed<T>(text: string): Record<string, T> {
  return textKeyed(JSON.parse(text) as Record<string, T>);
}
