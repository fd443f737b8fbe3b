// The page's database checked with the real sqlite3 tool: the image the page keeps in IndexedDB is copied
// out to a file and queried there.
import { execFile } from 'node:child_process';
import { mkdtemp, rm, writeFile } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { promisify } from 'node:util';
import type { Page } from 'playwright-core';

const run = promisify(execFile);

/** The rows of one SELECT over the page's current database image ([] when the page has stored none). */
export async function queryPageDb<T = Record<string, unknown>>(page: Page, sql: string): Promise<T[]> {
  const base64 = (await page.evaluate('window.__sluiceTest.dbImage()')) as string | null;
  if (base64 === null) return [];
  const dir = await mkdtemp(join(tmpdir(), 'sluice-db-'));
  try {
    const file = join(dir, 'image.sqlite');
    await writeFile(file, Buffer.from(base64, 'base64'));
    const { stdout } = await run('sqlite3', ['-readonly', '-json', file, sql], { timeout: 10_000 });
    return stdout.trim() === '' ? [] : (JSON.parse(stdout) as T[]);
  } finally {
    await rm(dir, { recursive: true, force: true });
  }
}

export interface StoredRegression {
  slope: number;
  intercept: number;
  r2: number;
  numPoints: number;
}

export interface StoredAcquisition {
  id: number;
  site: string;
  samplingPoint: string;
  regressions: Record<string, StoredRegression | null>;
  rangeStart: Record<string, number | null>;
  rangeEnd: Record<string, number | null>;
  samples: Record<string, { t: number; v: number }[]>;
}

/** Every stored acquisition, oldest first, with its JSON columns read. */
export async function storedAcquisitions(page: Page): Promise<StoredAcquisition[]> {
  const rows = await queryPageDb<Record<string, string | number>>(
    page,
    'SELECT id, site, sampling_point, regressions, range_start, range_end, data FROM acquisitions ORDER BY id',
  );
  return rows.map((r) => ({
    id: Number(r.id),
    site: String(r.site),
    samplingPoint: String(r.sampling_point),
    regressions: JSON.parse(String(r.regressions)),
    rangeStart: JSON.parse(String(r.range_start)),
    rangeEnd: JSON.parse(String(r.range_end)),
    samples: JSON.parse(String(r.data)),
  }));
}
