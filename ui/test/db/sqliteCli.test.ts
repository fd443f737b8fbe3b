import { execFileSync } from 'node:child_process';
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { describe, expect, test } from 'vitest';
import { addHc, bulkSaveAcquisitions, saveCampaign, updateCampaignStatus } from '@/lib/db';
import { acquisition, freshStorage, storedImage } from './helpers';

function findSqlite3(): string | null {
  try {
    return execFileSync('sh', ['-c', 'command -v sqlite3'], { encoding: 'utf8' }).trim() || null;
  } catch {
    return null;
  }
}
const sqlite3 = findSqlite3();
if (!sqlite3) console.warn('sqlite3 is not installed: the check of stored images by the SQLite command is skipped');

describe.skipIf(!sqlite3)('a stored image read by the sqlite3 command', () => {
  test('passes the integrity check, has user_version 4 and holds the rows', async () => {
    const idb = freshStorage();
    await bulkSaveAcquisitions([acquisition({ site: 'A' }), acquisition({ site: 'B', campaignId: 'c' })]);
    await addHc({ label: 'Tall', value: 0.25 });
    await saveCampaign({
      id: 'c',
      name: 'Grid',
      operator: '',
      site: 'B',
      notes: '',
      startDate: 1,
      endDate: null,
      status: 'draft',
      params: { pattern: 'free', rows: 1, cols: 1, pointCount: 1, spacing: 1, orientation: 0, minPerPoint: 1, centerLat: 0, centerLon: 0 },
      points: [],
    });
    await updateCampaignStatus('c', 'active', null);

    const dir = mkdtempSync(join(tmpdir(), 'sluice-db-'));
    try {
      const file = join(dir, 'image.sqlite');
      writeFileSync(file, (await storedImage(idb))!);
      const run = (sql: string) => execFileSync(sqlite3!, ['-readonly', file, sql], { encoding: 'utf8', timeout: 10000 }).trim();
      expect(run('PRAGMA integrity_check')).toBe('ok');
      expect(run('PRAGMA user_version')).toBe('4');
      expect(run('SELECT group_concat(site) FROM acquisitions ORDER BY id')).toBe('A,B');
      expect(run("SELECT status FROM campaigns WHERE id = 'c'")).toBe('active');
      expect(run('SELECT label FROM hcs')).toBe('Tall');
    } finally {
      rmSync(dir, { recursive: true, force: true });
    }
  });
});
