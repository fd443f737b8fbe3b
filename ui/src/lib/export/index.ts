export * from './backup';
export { InvalidBackupError } from './backupRecords';
export { bytesToBase64, base64ToBytes } from './base64';
export { offerDownload, readFileBytes, saveBinaryFile, CHOOSER_FOCUS_GRACE_MS } from './files';
export { xlsxLabels, type XlsxLabels } from './labels';
export { buildXlsxBundle, defaultXlsxName, XLSX_MIME, XLSX_UTI, ZIP_MIME, ZIP_UTI, type XlsxBundle } from './xlsxBundle';
export { utcDate } from './stamps';
