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

// The date-time cells show the wall-clock time of the zone the export ran in, the time the sample id, the sheet
// name and the file name carry; the zones are chosen for a summer-time change on each side of the equator.
describe.skipIf(!openpyxl)('date-time cells in local time', () => {
  const readTimes = (file: string): { sheets: string[]; streamTimes: string[]; summaryA2: string | null } =>
    JSON.parse(
      execFileSync(PYTHON, ['-c', `
import json, sys, openpyxl
wb = openpyxl.load_workbook(sys.argv[1])
out = {"sheets": wb.sheetnames, "streamTimes": [], "summaryA2": None}
if len(wb.worksheets) > 2:
    out["streamTimes"] = [c.value.strftime("%d%m%Y%H%M%S") for c in wb.worksheets[2]["A"][1:]]
else:
    out["summaryA2"] = wb.worksheets[0].cell(row=2, column=1).value.strftime("%d%m%Y%H%M%S")
print(json.dumps(out))
`, file], { encoding: 'utf8' }),
    );
  // The expected stamp from the zone's own rules, not from the process's time zone.
  const stampIn = (zone: string, ms: number) => {
    const parts = Object.fromEntries(
      new Intl.DateTimeFormat('en-GB', {
        timeZone: zone, year: 'numeric', month: '2-digit', day: '2-digit',
        hour: '2-digit', minute: '2-digit', second: '2-digit', hourCycle: 'h23',
      }).formatToParts(new Date(ms)).map((p) => [p.type, p.value]),
    );
    return `${parts.day}${parts.month}${parts.year}${parts.hour}${parts.minute}${parts.second}`;
  };
  const saved = process.env.TZ;
  afterAll(() => {
    if (saved === undefined) delete process.env.TZ;
    else process.env.TZ = saved;
  });

  test.each([
    ['Europe/Rome', -60, -120],
    ['America/Santiago', 180, 240],
  ])('%s', async (zone, januaryOffset, julyOffset) => {
    process.env.TZ = zone;
    // The zone really is in force for this process: otherwise the comparison below would prove nothing.
    expect(new Date(Date.UTC(2025, 0, 15)).getTimezoneOffset()).toBe(januaryOffset);
    expect(new Date(Date.UTC(2025, 6, 15)).getTimezoneOffset()).toBe(julyOffset);
    const series = [{ t: 0, v: 400 }, { t: 30, v: 410 }, { t: 61.5, v: 420 }];
    const dims = [{ id: '53aa', name: 'CO2', unit: 'ppm', kind: 'flux' as const }];
    const starts = [Date.UTC(2025, 0, 15, 11, 0, 0), Date.UTC(2025, 6, 15, 11, 0, 0)];
    const acquisitions = starts.map((timestamp, i) => ({
      id: i + 1,
      ...acquisition({ site: `Site${i}`, timestamp, dimensions: dims, data: { '53aa': series }, regressions: {}, rangeStart: {}, rangeEnd: {} }),
    })) as Acquisition[];
    const bundle = (await buildXlsxBundle(acquisitions, xlsxLabels(i18n.getFixedT('en')), 'mol/m²/d'))!;
    const books = Object.entries(zipEntries(bundle.base64)).map(([name, bytes]) => {
      const file = join(dir, `${zone.replace('/', '-')}-${name}`);
      writeFileSync(file, bytes);
      return [name, readTimes(file)] as const;
    });
    for (const [i, timestamp] of starts.entries()) {
      const [name, book] = books.find(([n]) => n.startsWith(`Site${i}_`))!;
      const stamp = name.replace(`Site${i}_`, '').replace('.xlsx', '');
      // The name carries the end time in the zone's wall-clock time, and so do the sheet name and the cells.
      expect(stamp).toBe(stampIn(zone, timestamp + 61_500));
      expect(book.sheets[0]).toBe(`Site${i}_${stamp}`);
      expect(book.streamTimes).toEqual(series.map((s) => stampIn(zone, timestamp + 1000 * s.t)));
      expect(book.streamTimes.at(-1)).toBe(stamp);
    }
    const summary = books.find(([n]) => n === 'Summary.xlsx')![1];
    expect(summary.summaryA2).toBe(stampIn(zone, starts[0]));
  });
});
