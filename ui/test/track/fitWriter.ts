// Writes small FIT files for the reader's tests: a 14-byte header, definition and data messages, and the file's
// CRC (the reader ignores it, but the fixtures should be files a device could have written).

export interface FieldDef {
  number: number;
  size: number;
  baseType: number;
}

const CRC_TABLE = [
  0x0000, 0xcc01, 0xd801, 0x1400, 0xf001, 0x3c00, 0x2800, 0xe401, 0xa001, 0x6c00, 0x7800, 0xb401, 0x5000, 0x9c01,
  0x8801, 0x4400,
];

export function fitCrc(bytes: Uint8Array, crc = 0): number {
  for (const byte of bytes) {
    let tmp = CRC_TABLE[crc & 0xf]!;
    crc = (crc >> 4) & 0x0fff;
    crc = crc ^ tmp ^ CRC_TABLE[byte & 0xf]!;
    tmp = CRC_TABLE[crc & 0xf]!;
    crc = (crc >> 4) & 0x0fff;
    crc = crc ^ tmp ^ CRC_TABLE[(byte >> 4) & 0xf]!;
  }
  return crc;
}

export const UINT32 = 0x86;
export const SINT32 = 0x85;
export const UINT16 = 0x84;

/** Record fields: latitude, longitude, timestamp, optionally enhanced altitude and altitude. */
export const RECORD_FIELDS: FieldDef[] = [
  { number: 253, size: 4, baseType: UINT32 },
  { number: 0, size: 4, baseType: SINT32 },
  { number: 1, size: 4, baseType: SINT32 },
];

export class FitWriter {
  private readonly body: number[] = [];
  private readonly little = new Map<number, boolean>();
  private readonly sizes = new Map<number, FieldDef[]>();

  define(local: number, global: number, fields: FieldDef[], options: { bigEndian?: boolean; developerSizes?: number[] } = {}) {
    const dev = options.developerSizes;
    this.body.push(0x40 | (dev ? 0x20 : 0) | local, 0, options.bigEndian ? 1 : 0);
    this.body.push(...(options.bigEndian ? [global >> 8, global & 0xff] : [global & 0xff, global >> 8]));
    this.body.push(fields.length);
    for (const f of fields) this.body.push(f.number, f.size, f.baseType);
    if (dev) {
      this.body.push(dev.length);
      for (const [i, size] of dev.entries()) this.body.push(i, size, 0);
    }
    this.little.set(local, !options.bigEndian);
    this.sizes.set(local, fields);
    return this;
  }

  /** A data message with a normal header; values in field order, developer bytes appended as given. */
  data(local: number, values: number[], developer: number[] = []) {
    this.body.push(local);
    this.values(local, values);
    this.body.push(...developer);
    return this;
  }

  /** A data message with a compressed-timestamp header (local types 0 to 3). */
  compressed(local: number, offset: number, values: number[]) {
    this.body.push(0x80 | (local << 5) | (offset & 0x1f));
    this.values(local, values);
    return this;
  }

  private values(local: number, values: number[]) {
    const fields = this.sizes.get(local) ?? []; // an undefined local type writes no values
    const little = this.little.get(local)!;
    fields.forEach((f, i) => {
      const v = values[i]! >>> 0;
      const bytes = Array.from({ length: f.size }, (_, k) => (v >>> (8 * k)) & 0xff);
      this.body.push(...(little ? bytes : bytes.reverse()));
    });
  }

  bytes(): Uint8Array {
    const header = new Uint8Array(14);
    const view = new DataView(header.buffer);
    header[0] = 14;
    header[1] = 0x20;
    view.setUint16(2, 2132, true);
    view.setUint32(4, this.body.length, true);
    header.set([0x2e, 0x46, 0x49, 0x54], 8);
    view.setUint16(12, fitCrc(header.subarray(0, 12)), true);
    const out = new Uint8Array(14 + this.body.length + 2);
    out.set(header);
    out.set(this.body, 14);
    new DataView(out.buffer).setUint16(out.length - 2, fitCrc(out.subarray(0, out.length - 2)), true);
    return out;
  }
}

/** Degrees as FIT semicircles. */
export const semicircles = (degrees: number) => Math.round((degrees * 2 ** 31) / 180);
