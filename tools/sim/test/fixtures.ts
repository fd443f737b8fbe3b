// Shared byte vectors of tests/fixtures/instrument.
import { readFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';

export const FIXTURES = join(dirname(fileURLToPath(import.meta.url)), '../../../tests/fixtures/instrument');

export function fixture<T = any>(name: string): T {
  return JSON.parse(readFileSync(join(FIXTURES, name), 'utf8')) as T;
}

/** A fixture list as [name, case] rows for a table of tests. */
export function named(list: any[]): [string, any][] {
  return list.map((c) => [c.name as string, c]);
}
