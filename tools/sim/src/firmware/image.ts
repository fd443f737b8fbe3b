// Firmware images the peers accept: a marked header naming the firmware and its version, then filler. Any
// other image is refused, so a test can tell an install of the right image from one of the wrong one.
import { Writer } from '../codec/bytes.js';

const MAGIC = 'SLUICE-SIM-FW';

const TABLE = (() => {
  const t = new Uint32Array(256);
  for (let n = 0; n < 256; n++) {
    let c = n;
    for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
    t[n] = c >>> 0;
  }
  return t;
})();

/** CRC-32 (IEEE/zlib), unsigned. */
export function crc32(b: Uint8Array): number {
  let c = 0xffffffff;
  for (const x of b) c = TABLE[(c ^ x) & 0xff]! ^ (c >>> 8);
  return (c ^ 0xffffffff) >>> 0;
}

/** An image of exactly `size` bytes for firmware `name` at `version`. */
export function makeFirmwareImage(name: string, version: string, size: number): Uint8Array {
  const head = new Writer().text(`${MAGIC}\0${name}\0${version}\0`).done();
  if (size < head.length) throw new Error(`a firmware image needs at least ${head.length} bytes`);
  const out = new Uint8Array(size);
  out.set(head);
  let x = 0x2545f491;
  for (let i = head.length; i < size; i++) {
    x ^= x << 13;
    x ^= x >>> 17;
    x ^= x << 5;
    out[i] = x & 0xff;
  }
  return out;
}

/** The firmware name and version an image carries, or null for an image that is not one of ours. */
export function readFirmwareImage(b: Uint8Array): { name: string; version: string } | null {
  const text = new TextDecoder('latin1').decode(b.subarray(0, 256));
  const parts = text.split('\0');
  if (parts[0] !== MAGIC || parts.length < 4 || !/^\d+\.\d+\.\d+$/.test(parts[2]!)) return null;
  return { name: parts[1]!, version: parts[2]! };
}

/** Firmware names of the board types. */
export const BOARD_FIRMWARE_NAME: Record<number, string> = {
  1: 'vexelmeteo',
  2: 'vexel-ac-rht-p-fixed',
  3: 'vexel-ac-rht-p-portable',
  4: 'vexel-soil',
  5: 'vexel-ac-ch',
  6: 'vexel-air',
  7: 'vexel-multigas',
};
