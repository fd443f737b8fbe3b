// The shared byte vectors of the host and the interface, read from the repository's fixtures.
import { readFileSync } from 'node:fs';
import { dirname, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';

// eslint-disable-next-line @typescript-eslint/no-explicit-any
export type Json = any;

export const vectors: Json = JSON.parse(
    // happy-dom replaces the global URL, so the path is resolved from the module's file path instead.
  readFileSync(resolve(dirname(fileURLToPath(import.meta.url)), '../../../tests/fixtures/gfdi/vectors.json'), 'utf8'),
);

/** Fixture hex; anything but pairs of lower-case hex digits is a broken fixture. */
export function hex(text: string): Uint8Array {
  if (!/^([0-9a-f]{2})*$/.test(text)) throw new Error(`bad fixture hex: ${text}`);
  return Uint8Array.from(text.match(/../g) ?? [], (pair) => parseInt(pair, 16));
}

export function toHex(bytes: Uint8Array): string {
  return Array.from(bytes, (b) => b.toString(16).padStart(2, '0')).join('');
}

/** The cases the interface takes part in. */
export function shared(cases: Json[]): Json[] {
  return cases.filter((c) => !c.hostOnly);
}
