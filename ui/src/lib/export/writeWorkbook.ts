import type ExcelJS from 'exceljs';
import type { Cell, WorkbookLayout } from './sheets';
import { sheetNamer } from './sheetNames';

/** How date-time cells show: the whole moment, down to the millisecond. */
export const DATE_TIME_FORMAT = 'yyyy-mm-dd hh:mm:ss.000';

/** A number that is not finite has no value to show: its cell stays empty. */
const cellValue = (c: Cell): ExcelJS.CellValue => (typeof c === 'number' && !Number.isFinite(c) ? null : c);

/** Writes a workbook description as XLSX bytes. */
export async function writeWorkbook(layout: WorkbookLayout): Promise<Uint8Array> {
  // The writer is large and needed only for downloads: it is loaded on first use.
  const { Workbook } = (await import('exceljs')).default;
  const wb = new Workbook();
  const name = sheetNamer();
  for (const sheet of layout.sheets) {
    const ws = wb.addWorksheet(name(sheet.name));
    if (sheet.header) ws.addRow(sheet.header);
    for (const cells of sheet.rows) {
      const row = ws.addRow(cells.map(cellValue));
      cells.forEach((c, i) => {
        if (c instanceof Date) row.getCell(i + 1).numFmt = DATE_TIME_FORMAT;
      });
    }
  }
  return new Uint8Array(await wb.xlsx.writeBuffer());
}
