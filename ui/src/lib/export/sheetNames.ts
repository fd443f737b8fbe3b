/** Characters a sheet name cannot hold. */
const FORBIDDEN = /[:\\/?*[\]]/g;
const MAX_LENGTH = 31;
const BASE_LENGTH = 30;
/** A name the XLSX format keeps for itself. */
const RESERVED = 'history';

/** A stream or label text as a sheet name: forbidden characters become "_", at most 30 characters. */
export function cleanSheetName(raw: string): string {
  // A quote may not open or close a sheet name either.
  const name = raw.replace(FORBIDDEN, '_').replace(/^'|'$/g, '_').slice(0, BASE_LENGTH);
  return name === '' ? 'Sheet' : name;
}

/**
 * Hands out sheet names unique within one workbook. Names compare without regard to case, as spreadsheet
 * programs compare them; a taken name gets "_1", "_2", ... with its base cut to stay within 31 characters.
 */
export function sheetNamer(): (raw: string) => string {
  const taken = new Set<string>([RESERVED]);
  return (raw) => {
    const base = cleanSheetName(raw);
    let name = base;
    for (let n = 1; taken.has(name.toLowerCase()); n++) {
      const suffix = `_${n}`;
      name = base.slice(0, MAX_LENGTH - suffix.length).replace(/'$/, '_') + suffix;
    }
    taken.add(name.toLowerCase());
    return name;
  };
}

/** Characters that would make an archive entry a path, or that file systems refuse. */
const UNSAFE_IN_FILE_NAME = /[\\/:*?"<>|\u0000-\u001f]/g;

/**
 * File names unique within one archive: a repeated name gets "_1", "_2", ... before its extension. A site
 * typed as "a/b" or "../x" stays one file name instead of becoming a folder or a path out of the archive.
 */
export function fileNamer(): (stem: string, extension: string) => string {
  const taken = new Set<string>();
  return (rawStem, extension) => {
    const stem = rawStem.replace(UNSAFE_IN_FILE_NAME, '_');
    let name = `${stem}.${extension}`;
    for (let n = 1; taken.has(name); n++) name = `${stem}_${n}.${extension}`;
    taken.add(name);
    return name;
  };
}
