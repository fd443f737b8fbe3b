// Little-endian field codecs, strict base64 and the 16-bit id helpers the peers speak.

export const BASE_UUID_TAIL = '-0000-1000-8000-00805f9b34fb';

/** Expands a 16-bit id ("5300", any case) into the Bluetooth base UUID, lower case. */
export function uuid16(short: string): string {
  if (!/^[0-9a-fA-F]{4}$/.test(short)) throw new Error(`not a 16-bit id: ${short}`);
  return `0000${short.toLowerCase()}${BASE_UUID_TAIL}`;
}

/** Characters 4 to 7 of a UUID text, lower-cased. */
export function shortOf(uuid: string): string {
  return uuid.slice(4, 8).toLowerCase();
}

/** Accepts a 16-bit id or a full UUID and answers the 36-character lower-case text. */
export function fullUuid(id: string): string {
  return id.length === 4 ? uuid16(id) : id.toLowerCase();
}

export class Writer {
  private bytes: number[] = [];
  u8(v: number): this { this.bytes.push(v & 0xff); return this; }
  u16(v: number): this { return this.raw(le(v, 2)); }
  u32(v: number): this { return this.raw(le(v >>> 0, 4)); }
  i32(v: number): this { return this.raw(le(v | 0, 4)); }
  i64(v: number | bigint): this {
    const b = new Uint8Array(8);
    new DataView(b.buffer).setBigInt64(0, BigInt(v), true);
    return this.raw(b);
  }
  f32(v: number): this {
    const b = new Uint8Array(4);
    new DataView(b.buffer).setFloat32(0, v, true);
    return this.raw(b);
  }
  text(s: string): this { return this.raw(new TextEncoder().encode(s)); }
  raw(b: ArrayLike<number>): this { for (let i = 0; i < b.length; i++) this.bytes.push(b[i]! & 0xff); return this; }
  done(): Uint8Array { return Uint8Array.from(this.bytes); }
}

function le(v: number, n: number): Uint8Array {
  const b = new Uint8Array(n);
  for (let i = 0; i < n; i++) b[i] = (v >>> (8 * i)) & 0xff;
  return b;
}

export class Reader {
  private view: DataView;
  constructor(readonly bytes: Uint8Array) {
    this.view = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength);
  }
  get length(): number { return this.bytes.length; }
  u8(o: number): number { return this.view.getUint8(o); }
  u16(o: number): number { return this.view.getUint16(o, true); }
  u32(o: number): number { return this.view.getUint32(o, true); }
  i32(o: number): number { return this.view.getInt32(o, true); }
  i64(o: number): number { return Number(this.view.getBigInt64(o, true)); }
  f32(o: number): number { return this.view.getFloat32(o, true); }
  /** UTF-8 text up to the first NUL byte. */
  text(o = 0): string {
    const rest = this.bytes.subarray(o);
    const nul = rest.indexOf(0);
    return new TextDecoder().decode(nul < 0 ? rest : rest.subarray(0, nul));
  }
}

export const f32 = (v: number) => new Writer().f32(v).done();
export const u8 = (v: number) => new Writer().u8(v).done();
export const u16 = (v: number) => new Writer().u16(v).done();
export const u32 = (v: number) => new Writer().u32(v).done();
export const i32 = (v: number) => new Writer().i32(v).done();
export const text = (s: string) => new Writer().text(s).done();

export function hex(b: Uint8Array): string {
  return Array.from(b, (x) => x.toString(16).padStart(2, '0')).join('');
}

export function fromHex(h: string): Uint8Array {
  const s = h.replace(/\s+/g, '');
  if (s.length % 2 !== 0 || /[^0-9a-fA-F]/.test(s)) throw new Error(`bad hex: ${h}`);
  return Uint8Array.from(s.match(/../g) ?? [], (x) => parseInt(x, 16));
}

const B64 = 'ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/';

export function toBase64(b: Uint8Array): string {
  return Buffer.from(b.buffer, b.byteOffset, b.byteLength).toString('base64');
}

/**
 * Strict standard base64: padding present and canonical, unused trailing bits zero, no other character.
 * Throws with a decoder message naming what is wrong (and where).
 */
export function fromBase64Strict(s: string): Uint8Array {
  if (s.length === 0) return new Uint8Array(0);
  for (let i = 0; i < s.length; i++) {
    const c = s[i]!;
    if (c === '=') {
      // Padding may only stand in the last two places of the text.
      if (i < s.length - 2 || (i === s.length - 2 && s[s.length - 1] !== '=')) throw new Error('Invalid padding');
    } else if (B64.indexOf(c) < 0) {
      throw new Error(`Invalid symbol ${c.charCodeAt(0)}, offset ${i}.`);
    }
  }
  if (s.length % 4 !== 0) throw new Error('Invalid input length.');
  const pad = s.endsWith('==') ? 2 : s.endsWith('=') ? 1 : 0;
  const last = s.length - pad - 1;
  const lastVal = B64.indexOf(s[last]!);
  if ((pad === 2 && (lastVal & 0x0f) !== 0) || (pad === 1 && (lastVal & 0x03) !== 0)) {
    throw new Error(`Invalid last symbol ${s.charCodeAt(last)}, offset ${last}.`);
  }
  return new Uint8Array(Buffer.from(s, 'base64'));
}

/** Compares dotted three-number versions; a text that is not three numbers never passes. */
export function versionGte(version: string, min: string): boolean {
  const a = parseVersion(version);
  const b = parseVersion(min);
  if (!a || !b) return false;
  for (let i = 0; i < 3; i++) if (a[i] !== b[i]) return a[i]! > b[i]!;
  return true;
}

export function parseVersion(v: string): [number, number, number] | null {
  const m = /^(\d+)\.(\d+)\.(\d+)$/.exec(v.trim());
  return m ? [Number(m[1]), Number(m[2]), Number(m[3])] : null;
}
