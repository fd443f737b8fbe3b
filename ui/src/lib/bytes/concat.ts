/** The parts one after another, in one new array. */
export function concat(...parts: ArrayLike<number>[]): Uint8Array {
  return concatAll(parts);
}

/** `concat` of a list, for lists too long to spread into arguments. */
export function concatAll(parts: readonly ArrayLike<number>[]): Uint8Array {
  const out = new Uint8Array(parts.reduce((n, p) => n + p.length, 0));
  let offset = 0;
  for (const p of parts) {
    out.set(p, offset);
    offset += p.length;
  }
  return out;
}
