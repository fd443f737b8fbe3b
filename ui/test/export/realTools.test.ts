// The files are read by programs that are not ours: unzip checks the archives, openpyxl opens the workbooks.
import { execFileSync } from 'node:child_process';
import { existsSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { afterAll, describe, expect, test } from 'vitest';
import { i18n } from '@/i18n';
import { base64ToBytes, buildBackupBytes, buildXlsxBundle, xlsxLabels } from '@/lib/export';
import type { Acquisition } from '@/lib/types';
import { acquisition, freshStorage } from '../db/helpers';
import { zipEntries } from './workbooks';

const has = (cmd: string) => {
  try {
    execFileSync('sh', ['-c', `command -v ${cmd}`]);
    return true;
  } catch {
    return false;
  }
};
// The system's Python, where the Debian package installs openpyxl.
const PYTHON = '/usr/bin/python3';
const openpyxl = existsSync(PYTHON) && (() => {
  try {
    execFileSync(PYTHON, ['-c', 'import openpyxl']);
    return true;
  } catch {
    return false;
  }
})();
if (!has('unzip')) console.warn('unzip is not installed: the archive checks are skipped');
if (!openpyxl) console.warn('python3-openpyxl is not installed: the workbook checks are skipped');

const dir = mkdtempSync(join(tmpdir(), 'sluice-export-'));
afterAll(() => rmSync(dir, { recursive: true, force: true }));

const list = [
  { id: 1, ...acquisition({ site: 'Solfatara', dimensions: [{ id: '53aa', name: 'CO2 [ppm]', unit: 'ppm', kind: 'flux' }], data: { '53aa': [{ t: 0, v: 400 }, { t: 1, v: 402 }] } }) },
  { id: 2, ...acquisition({ site: 'Pisciarelli', timestamp: Date.UTC(2025, 5, 2) }) },
] as Acquisition[];

const readBook = (file: string): { sheets: string[]; a2: string } =>
  JSON.parse(
    execFileSync(PYTHON, ['-c', `
import json, sys, openpyxl
wb = openpyxl.load_workbook(sys.argv[1])
first = wb.worksheets[0]
print(json.dumps({"sheets": wb.sheetnames, "a2": str(first.cell(row=2, column=1).value)}))
`, file], { encoding: 'utf8' }),
  );

describe.skipIf(!has('unzip'))('unzip', () => {
  test('tests the backup and the spreadsheet archive without errors', async () => {
    freshStorage();
    const backup = join(dir, 'b.sluicedb');
    writeFileSync(backup, await buildBackupBytes(list));
    const bundle = join(dir, 'd.zip');
    writeFileSync(bundle, base64ToBytes((await buildXlsxBundle(list, xlsxLabels(i18n.getFixedT('en')), 'mol/m²/d'))!.base64));
    for (const file of [backup, bundle]) expect(execFileSync('unzip', ['-t', file], { encoding: 'utf8' })).toMatch(/No errors detected/);
  });
});

describe.skipIf(!openpyxl)('openpyxl', () => {
  test('opens every workbook of the archive with its sheets', async () => {
    const bundle = (await buildXlsxBundle(list, xlsxLabels(i18n.getFixedT('en')), 'mol/m²/d'))!;
    const books = Object.entries(zipEntries(bundle.base64)).map(([name, bytes]) => {
      const file = join(dir, name);
      writeFileSync(file, bytes);
      return [name, readBook(file)] as const;
    });
    const byName = Object.fromEntries(books);
    const solfatara = Object.keys(byName).find((n) => n.startsWith('Solfatara_'))!;
    expect(byName[solfatara].sheets).toEqual([solfatara.replace('.xlsx', ''), 'Information', 'CO2 _ppm_']);
    expect(byName[solfatara].a2).toBe('Solfatara');
    expect(byName['Summary.xlsx'].sheets).toEqual(['Summary']);
    // The summary's first cell below the header is a date-time, not text.
    expect(byName['Summary.xlsx'].a2).toMatch(/^2025-06-0\d \d\d:\d\d:\d\d/);
  });
});
