import ExcelJS from 'exceljs';
import { unzipSync } from 'fflate';
import { base64ToBytes } from '@/lib/export';

export interface SheetRead {
  name: string;
  /** cell values by row, 1-based columns flattened to 0-based */
  rows: unknown[][];
  /** the number formats of the same cells */
  formats: string[][];
}

/** Reads an XLSX file back with exceljs: every sheet in order with its values and number formats. */
export async function readWorkbook(bytes: Uint8Array): Promise<SheetRead[]> {
  const wb = new ExcelJS.Workbook();
  await wb.xlsx.load(bytes.buffer.slice(bytes.byteOffset, bytes.byteOffset + bytes.byteLength) as ArrayBuffer);
  return wb.worksheets.map((ws) => {
    const rows: unknown[][] = [];
    const formats: string[][] = [];
    ws.eachRow({ includeEmpty: true }, (row, n) => {
      const values: unknown[] = [];
      const fmts: string[] = [];
      for (let c = 1; c <= ws.columnCount; c++) {
        const cell = row.getCell(c);
        values.push(cell.value ?? null);
        fmts.push(cell.numFmt ?? '');
      }
      rows[n - 1] = values;
      formats[n - 1] = fmts;
    });
    return { name: ws.name, rows, formats };
  });
}

export const zipEntries = (base64: string) => unzipSync(base64ToBytes(base64));

/** The result sheet as records from its header row. */
export function records(sheet: SheetRead): Record<string, unknown>[] {
  const [header, ...rows] = sheet.rows;
  return rows.map((r) => Object.fromEntries(header.map((h, i) => [String(h), r[i]])));
}
