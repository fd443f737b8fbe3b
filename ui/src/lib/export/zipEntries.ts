// Reads chosen text entries of a ZIP archive from its central directory, inflating each one in slices: the
// inflated bytes are checked against the CRC-32 and the size the archive records and decoded as they come,
// so a damaged entry is refused and neither an entry's inflated bytes nor its text are ever held whole.
import { crc32 } from '../bytes/crc32';
import { Inflate } from 'fflate';

/** An archive that cannot be read, with the part that is wrong. */
export class ZipReadError extends Error {
  constructor(readonly reason: string) {
    super(reason);
    this.name = 'ZipReadError';
  }
}

interface DirectoryEntry {
  name: string;
  method: number;
  flags: number;
  crc: number;
  packedSize: number;
  size: number;
  headerOffset: number;
}

const END_SIGNATURE = 0x06054b50;
const ENTRY_SIGNATURE = 0x02014b50;
const LOCAL_SIGNATURE = 0x04034b50;
const END_SIZE = 22;
const STORED = 0;
const DEFLATED = 8;
const ENCRYPTED = 1;
const ZIP64_EXTRA = 0x0001;
/** How much packed data one inflating step takes: at most about 1000 times that comes out of it. */
const SLICE = 16 * 1024;
/** How much of a stored (not deflated) entry is decoded at a time. */
const STORED_SLICE = 1024 * 1024;

function findEnd(view: DataView): number {
  const last = view.byteLength - END_SIZE;
  for (let at = last; at >= 0 && at >= last - 0xffff; at--) {
    if (view.getUint32(at, true) === END_SIGNATURE && at + END_SIZE + view.getUint16(at + 20, true) <= view.byteLength) return at;
  }
  throw new ZipReadError('not a ZIP archive');
}

/** The 64-bit sizes and offset of an entry that records 0xffffffff in their place. */
function widen(view: DataView, extra: number, extraEnd: number, entry: DirectoryEntry): void {
  const wide = ['size', 'packedSize', 'headerOffset'] as const;
  for (let at = extra; at + 4 <= extraEnd; ) {
    const id = view.getUint16(at, true);
    const length = view.getUint16(at + 2, true);
    if (id === ZIP64_EXTRA) {
      let field = at + 4;
      for (const key of wide) {
        if (entry[key] !== 0xffffffff) continue;
        if (field + 8 > at + 4 + length) throw new ZipReadError(`the 64-bit sizes of ${entry.name} are cut short`);
        entry[key] = Number(view.getBigUint64(field, true));
        field += 8;
      }
      return;
    }
    at += 4 + length;
  }
}

function readDirectory(bytes: Uint8Array): DirectoryEntry[] {
  const view = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength);
  if (bytes.length < END_SIZE) throw new ZipReadError('not a ZIP archive');
  const end = findEnd(view);
  const count = view.getUint16(end + 10, true);
  let at = view.getUint32(end + 16, true);
  const names = new TextDecoder('utf-8', { fatal: true });
  const entries: DirectoryEntry[] = [];
  for (let i = 0; i < count; i++) {
    if (at + 46 > end || view.getUint32(at, true) !== ENTRY_SIGNATURE) throw new ZipReadError('the archive directory is damaged');
    const nameLength = view.getUint16(at + 28, true);
    const extraLength = view.getUint16(at + 30, true);
    const commentLength = view.getUint16(at + 32, true);
    const next = at + 46 + nameLength + extraLength + commentLength;
    if (next > end) throw new ZipReadError('the archive directory is damaged');
    let name: string;
    try {
      name = names.decode(bytes.subarray(at + 46, at + 46 + nameLength));
    } catch (error) {
      if (!(error instanceof TypeError)) throw error;
      name = ''; // a name that is not UTF-8 is none the backup knows
    }
    const entry: DirectoryEntry = {
      name,
      flags: view.getUint16(at + 8, true),
      method: view.getUint16(at + 10, true),
      crc: view.getUint32(at + 16, true),
      packedSize: view.getUint32(at + 20, true),
      size: view.getUint32(at + 24, true),
      headerOffset: view.getUint32(at + 42, true),
    };
    widen(view, at + 46 + nameLength, at + 46 + nameLength + extraLength, entry);
    entries.push(entry);
    at = next;
  }
  return entries;
}

/** Where an entry's packed data lies, behind its local header. */
function packedData(bytes: Uint8Array, entry: DirectoryEntry): Uint8Array {
  const view = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength);
  const at = entry.headerOffset;
  if (at + 30 > bytes.length || view.getUint32(at, true) !== LOCAL_SIGNATURE) {
    throw new ZipReadError(`the header of ${entry.name} is damaged`);
  }
  const start = at + 30 + view.getUint16(at + 26, true) + view.getUint16(at + 28, true);
  if (start + entry.packedSize > bytes.length) throw new ZipReadError(`${entry.name} is cut short`);
  return bytes.subarray(start, start + entry.packedSize);
}

/** An error the inflater raised for data it cannot inflate (it numbers each kind of fault in the data). */
const isInflateDataError = (error: unknown) =>
  error instanceof Error && typeof (error as Error & { code?: unknown }).code === 'number';

/** An entry chosen from the archive, with where its packed data lies. */
export interface ZipEntry {
  readonly name: string;
  /** The size the archive records for the inflated entry. */
  readonly size: number;
  readonly packed: Uint8Array;
  readonly method: number;
  readonly crc: number;
}

/**
 * The entry's text, piece by piece as it inflates: each piece comes from one slice of packed data, so an
 * entry's text is never held whole. The size and CRC-32 are checked against the directory's as the bytes come
 * and at the end: the last piece is given only once the whole entry has proved sound, and a damaged entry
 * throws instead.
 */
export function* entryText(entry: ZipEntry): Generator<string, void, undefined> {
  const text = new TextDecoder('utf-8', { fatal: true });
  // The decoder refuses bytes that are not UTF-8 with a TypeError; anything else it throws is not the file's.
  const decoded = (decode: () => string) => {
    try {
      return decode();
    } catch (error) {
      if (error instanceof TypeError) throw new ZipReadError(`${entry.name} is not UTF-8 text`);
      throw error;
    }
  };
  let ready: string[] = [];
  let size = 0;
  let crc = 0;
  const take = (chunk: Uint8Array) => {
    size += chunk.length;
    if (size > entry.size) throw new ZipReadError(`${entry.name} inflates past its recorded size`);
    crc = crc32(chunk, crc);
    ready.push(decoded(() => text.decode(chunk, { stream: true })));
  };
  const drain = () => {
    const pieces = ready;
    ready = [];
    return pieces;
  };
  const { packed } = entry;
  if (entry.method === STORED) {
    for (let at = 0; at < packed.length; at += STORED_SLICE) {
      take(packed.subarray(at, at + STORED_SLICE));
      if (at + STORED_SLICE < packed.length) yield* drain();
    }
  } else {
    const inflater = new Inflate((chunk) => take(chunk));
    const push = (slice: Uint8Array, last: boolean) => {
      try {
        inflater.push(slice, last);
      } catch (error) {
        // The inflater marks what it finds wrong in the data with a numeric code; anything else, such as an
        // allocation that failed, is this computer's failure and passes as it is.
        if (isInflateDataError(error)) throw new ZipReadError(`${entry.name} does not inflate`);
        throw error;
      }
    };
    if (packed.length === 0) push(packed, true);
    for (let at = 0; at < packed.length; at += SLICE) {
      push(packed.subarray(at, at + SLICE), at + SLICE >= packed.length);
      // The piece that ends the entry waits for the checks below.
      if (at + SLICE < packed.length) yield* drain();
    }
  }
  if (size !== entry.size || crc !== entry.crc) throw new ZipReadError(`${entry.name} is damaged: its size or CRC-32 does not match`);
  ready.push(decoded(() => text.decode()));
  yield ready.join('');
}

/**
 * The entries named in `wanted` that the archive holds, ready to be inflated with `entryText`. Refused before
 * anything is inflated: an archive whose wanted entries would inflate past `cap` bytes together, a wanted name
 * found twice, an entry that is encrypted, packed other than stored or deflated, or cut short.
 */
export function findZipEntries(bytes: Uint8Array, wanted: readonly string[], cap: number): Map<string, ZipEntry> {
  const chosen = readDirectory(bytes).filter((e) => wanted.includes(e.name));
  let total = 0;
  const seen = new Set<string>();
  for (const entry of chosen) {
    if (seen.has(entry.name)) throw new ZipReadError(`${entry.name} is in the archive twice`);
    seen.add(entry.name);
    total += entry.size;
    if (total > cap) throw new ZipReadError(`the entries would inflate past ${cap} bytes`);
    if (entry.flags & ENCRYPTED) throw new ZipReadError(`${entry.name} is encrypted`);
    if (entry.method !== STORED && entry.method !== DEFLATED) throw new ZipReadError(`${entry.name} is packed in an unknown way`);
  }
  return new Map(
    chosen.map((entry) => [
      entry.name,
      { name: entry.name, size: entry.size, packed: packedData(bytes, entry), method: entry.method, crc: entry.crc },
    ]),
  );
}
