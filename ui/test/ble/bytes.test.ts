import { describe, expect, it } from 'vitest';
import { b64ToBytes, b64ToDataView, dataViewToB64, stripTrailingNul, TARN_SERVICE_UUID, u16 } from '@/lib/ble';

describe('byte helpers', () => {
  it('round-trips every byte value through base64', () => {
    const all = Uint8Array.from({ length: 256 }, (_, i) => i);
    const b64 = dataViewToB64(new DataView(all.buffer));
    expect(b64).toBe(Buffer.from(all).toString('base64'));
    expect(Array.from(b64ToBytes(b64))).toEqual(Array.from(all));
  });

  it('encodes exactly the bytes under a sub-view', () => {
    const bytes = Uint8Array.from([9, 1, 2, 3, 9]);
    expect(dataViewToB64(new DataView(bytes.buffer, 1, 3))).toBe(Buffer.from([1, 2, 3]).toString('base64'));
  });

  it('encodes a firmware-sized buffer without overflowing the stack', () => {
    const big = new Uint8Array(3 * 1024 * 1024).map((_, i) => i * 7);
    const b64 = dataViewToB64(new DataView(big.buffer));
    expect(b64).toBe(Buffer.from(big).toString('base64'));
  });

  it('reads little-endian fields from the decoded view', () => {
    const view = b64ToDataView(Buffer.from([0x00, 0x00, 0x80, 0x3f, 0x34, 0x12]).toString('base64'));
    expect(view.getFloat32(0, true)).toBe(1);
    expect(view.getUint16(4, true)).toBe(0x1234);
  });

  it.each([
    ['TARN\0\0\0', 'TARN'],
    ['\0\0\0', ''],
    ['a\0b\0', 'a\0b'],
    ['plain', 'plain'],
    ['', ''],
  ])('stripTrailingNul(%j) is %j', (input, expected) => {
    expect(stripTrailingNul(input)).toBe(expected);
  });

  it('expands 16-bit ids into the Bluetooth base UUID', () => {
    expect(u16('5300')).toBe(TARN_SERVICE_UUID);
    expect(u16('5311')).toBe('00005311-0000-1000-8000-00805f9b34fb');
  });
});
