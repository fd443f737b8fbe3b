// The firmware receivers: a good upload installs, every broken one is refused with a protocol error.
import { describe, expect, it } from 'vitest';
import { Writer, crc32, makeFirmwareImage, readFirmwareImage, toBase64, u32 } from '../src/index.js';
import { rig } from './rig.js';

const IMAGE = makeFirmwareImage('tarn', '0.9.1', 100);

/** Transport A by hand: start, the chunks given as [index, offset, length], install. */
async function uploadA(chunks: [number, number, number][], install: { count: number; crc: number }, image = IMAGE) {
  const r = await rig('tarn-0.9.0');
  for (const c of ['5380', '5381', '5382']) await r.subscribe(c);
  await r.write('5380', u32(image.length), true);
  for (const [index, offset, length] of chunks) {
    const bytes = image.subarray(offset, offset + length);
    await r.write('5381', new Writer().u32(bytes.length).u32(index).raw(bytes).done(), false);
  }
  await r.write('5382', new Writer().u16(install.count).u32(install.crc).done(), false);
  await r.clock.advance(10);
  return r;
}

const good: [number, number, number][] = [[1, 0, 40], [2, 40, 40], [3, 80, 20]];

it('an image names its firmware and version; another kind of data does not', () => {
  expect(readFirmwareImage(IMAGE)).toEqual({ name: 'tarn', version: '0.9.1' });
  expect(readFirmwareImage(new Uint8Array(100))).toBeNull();
  expect(() => makeFirmwareImage('tarn', '0.9.1', 10)).toThrow();
});

describe('transport A', () => {
  it('a good upload is acknowledged step by step and installed', async () => {
    const r = await uploadA(good, { count: 3, crc: crc32(IMAGE) });
    expect(r.ins.firmware.installs).toEqual([{ transport: 'A', target: 'tarn', version: '0.9.1', chunks: 3, bytes: 100, ok: true, reason: undefined }]);
    expect(r.notifications('5381')).toHaveLength(3);
    expect(r.notifications('5382')).toHaveLength(1);
    expect(r.ins.record.protocolErrors()).toEqual([]);
    expect(r.ins.restarts).toHaveLength(1);
  });

  it.each([
    // case, chunks, install, the protocol error
    ['a gap', [[1, 0, 40], [3, 40, 40]], { count: 2 }, /chunk 3 where 2 was due/],
    ['a repeat', [[1, 0, 40], [1, 0, 40]], { count: 2 }, /chunk 1 where 2 was due/],
    ['a first index of 0', [[0, 0, 40]], { count: 1 }, /chunk 0 where 1 was due/],
    ['a chunk after a short one', [[1, 0, 20], [2, 20, 40], [3, 60, 40]], { count: 3 }, /longer than the first/],
    ['a wrong count', good, { count: 4 }, /install of 4 chunks after 3/],
    ['a wrong CRC', good, { count: 3, crc: 1 }, /CRC 1 where/],
  ] as const)('%s is refused', async (_name, chunks, install, error) => {
    const r = await uploadA(chunks as [number, number, number][], { crc: crc32(IMAGE), ...install });
    expect(r.ins.firmware.installs.at(-1)?.ok ?? false).toBe(false);
    expect(r.notifications('5382')).toEqual([]);
    expect(r.ins.restarts).toEqual([]);
    expect(r.ins.record.protocolErrors()).toEqual(expect.arrayContaining([expect.stringMatching(error)]));
  });

  it('a chunk beyond 234 bytes is refused', async () => {
    const big = makeFirmwareImage('tarn', '0.9.1', 300);
    const r = await uploadA([[1, 0, 300]], { count: 1, crc: crc32(big) }, big);
    expect(r.ins.firmware.installs).toMatchObject([{ ok: false }]);
    expect(r.ins.record.protocolErrors()).toEqual(expect.arrayContaining([expect.stringMatching(/chunk 1 of 300 bytes \(limit 234\)/)]));
  });

  it('an image of another firmware is refused at install', async () => {
    const other = makeFirmwareImage('cuvelo', '0.9.1', 100);
    const r = await uploadA(good, { count: 3, crc: crc32(other) }, other);
    expect(r.ins.firmware.installs).toMatchObject([{ ok: false, reason: 'an image of cuvelo for tarn' }]);
  });

  it('a refused start fails the write with response', async () => {
    const r = await rig('tarn-0.9.0');
    r.ins.firmware.knobs.refuseStart = true;
    await expect(r.write('5380', u32(100), true)).rejects.toThrow();
  });
});

describe('transport C', () => {
  const image = makeFirmwareImage('vexel-soil', '0.6.1', 40);
  const chunk = (index: number, text: string) => {
    const b64 = new TextEncoder().encode(text);
    return new Writer().raw([index >> 8, index & 0xff, b64.length, 0, 0, 0, 0, 0]).raw(b64).done();
  };

  it('chunks from 0 in strict base64 install a board, which comes back with the new version', async () => {
    const r = await rig('tarn-0.9.0');
    r.ins.profile.boards.push({ type: 4, version: '0.6.0' });
    r.ins.boardUpdateDelayMs = 100;
    await r.write('5383', new Writer().u32(2).u8(4).done(), false);
    await r.write('5384', chunk(0, toBase64(image.subarray(0, 20))), false);
    await r.write('5384', chunk(1, toBase64(image.subarray(20))), false);
    await r.write('5385', new Writer().u16(2).u32(crc32(image)).done(), false);
    await r.clock.advance(200);
    expect(r.ins.firmware.installs).toMatchObject([{ transport: 'C', target: 'vexel-soil', version: '0.6.1', ok: true }]);
    expect(r.ins.profile.boards[0]!.version).toBe('0.6.1');
    expect(r.ins.record.protocolErrors()).toEqual([]);
  });

  it.each([
    ['base64 without padding', 'AAECAw'],
    ['base64 with a blank', 'AAEC Aw=='],
  ])('%s is a protocol error', async (_name, text) => {
    const r = await rig('tarn-0.9.0');
    r.ins.profile.boards.push({ type: 4, version: '0.6.0' });
    await r.write('5383', new Writer().u32(1).u8(4).done(), false);
    await r.write('5384', chunk(0, text), false);
    expect(r.ins.record.protocolErrors()).toEqual([expect.stringMatching(/not strict base64/)]);
  });

  it('a start for a board that is not attached is a protocol error', async () => {
    const r = await rig('tarn-0.9.0');
    await r.write('5383', new Writer().u32(1).u8(7).done(), false);
    expect(r.ins.record.protocolErrors()).toEqual([expect.stringMatching(/board type 7, which is not attached/)]);
  });
});
