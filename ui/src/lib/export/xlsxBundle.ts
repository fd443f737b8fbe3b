import { zipSync } from 'fflate';
import type { FluxUnit } from '@/lib/flux';
import type { Acquisition } from '@/lib/types';
import { acquisitionWorkbook } from './acquisitionWorkbook';
import { bytesToBase64 } from './base64';
import type { XlsxLabels } from './labels';
import { fileNamer } from './sheetNames';
import { endTimeMs, localStamp, utcDate } from './stamps';
import { summaryWorkbook } from './summaryWorkbook';
import { writeWorkbook } from './writeWorkbook';

export const XLSX_MIME = 'application/vnd.openxmlformats-officedocument.spreadsheetml.sheet';
export const XLSX_UTI = 'org.openxmlformats.spreadsheetml.sheet';
export const ZIP_MIME = 'application/zip';
export const ZIP_UTI = 'public.zip-archive';

export interface XlsxBundle {
  base64: string;
  mime: string;
  uti: string;
  extension: 'xlsx' | 'zip';
}

/** The suggested file name, without extension, for downloading these acquisitions. */
export function defaultXlsxName(acquisitions: readonly Acquisition[], now = Date.now()): string {
  if (acquisitions.length === 1) {
    const a = acquisitions[0];
    return `${a.site}_${localStamp(endTimeMs(a) ?? a.timestamp)}`;
  }
  return `sluice-data-${utcDate(now)}`;
}

/**
 * One workbook per acquisition that has samples: a single one as an XLSX file, several as a ZIP with a summary
 * workbook. Null when no acquisition has any sample.
 */
export async function buildXlsxBundle(
  acquisitions: readonly Acquisition[],
  labels: XlsxLabels,
  fluxUnit: FluxUnit,
): Promise<XlsxBundle | null> {
  const built = acquisitions.flatMap((a) => acquisitionWorkbook(a, labels, fluxUnit) ?? []);
  if (built.length === 0) return null;
  if (built.length === 1) {
    const bytes = await writeWorkbook(built[0].workbook);
    return { base64: bytesToBase64(bytes), mime: XLSX_MIME, uti: XLSX_UTI, extension: 'xlsx' };
  }
  const name = fileNamer();
  const files: Record<string, Uint8Array> = {};
  for (const { workbook } of built) files[name(workbook.stem, 'xlsx')] = await writeWorkbook(workbook);
  const summary = summaryWorkbook(built.map((b) => b.pivot), labels);
  files[name(summary.stem, 'xlsx')] = await writeWorkbook(summary);
  const zip = zipSync(files, { level: 6 });
  return { base64: bytesToBase64(zip), mime: ZIP_MIME, uti: ZIP_UTI, extension: 'zip' };
}
