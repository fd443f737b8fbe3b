// The handheld's file service, driven by the scripted host as the interface's file download does it: a download
// request by index, the answer with the size, the chunks of one zlib stream, each acknowledged by its sequence
// number; the directory, the manifest and FIT activities read back by the rules the interface reads them by.
import { execFileSync } from 'node:child_process';
import { existsSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { inflateSync } from 'node:zlib';
import { describe, expect, it } from 'vitest';
import { ManualClock } from '../src/clock.js';
import { MSG } from '../src/handheld/gfdi.js';
import { Handheld, type HandheldOptions } from '../src/handheld/handheld.js';
import { concat, type Bytes } from '../src/handheld/proto.js';
import { ScriptedHost, type HostHooks } from './handheld-host.js';

const request = (index: number, tail = '000000000100000000000001') => concat(Uint8Array.of(index & 0xff, index >> 8), Buffer.from(tail, 'hex'));

async function fetch(index: number, opts: HandheldOptions = {}, hooks: HostHooks = {}, tail?: string) {
  const clock = new ManualClock();
  const hh = new Handheld(clock, opts);
  const host = new ScriptedHost(hh, clock, null, hooks);
  await host.open();
  await host.register();
  await host.send(MSG.DOWNLOAD_REQUEST, request(index, tail));
  await host.until(() => false, 2000);
  return { hh, host, file: inflated(host.fileChunks) };
}

/** The chunks' data joined and inflated, or null while the stream is incomplete. */
function inflated(chunks: Bytes[]): Bytes | null {
  try {
    return new Uint8Array(inflateSync(concat(...chunks.map((c) => c.subarray(8)))));
  } catch {
    return null;
  }
}

/** Directory entries as the interface reads them: 16-byte header, 16-byte entries, all-zero entries skipped. */
function entries(dir: Bytes) {
  const v = new DataView(dir.buffer, dir.byteOffset, dir.byteLength);
  const out = [];
  for (let at = 16; at + 16 <= dir.length; at += 16) {
    const index = v.getUint16(at, true), word = v.getUint16(at + 2, true), size = v.getUint32(at + 8, true);
    if (!index && !word && !size) continue;
    out.push({ index, fitType: word >> 8, flags: word & 0xff, size, stamp: v.getUint32(at + 12, true) });
  }
  return out;
}

/** The record messages' points of a FIT file, read as the track import reads them (no compressed headers here). */
function fitPoints(b: Bytes) {
  const v = new DataView(b.buffer, b.byteOffset, b.byteLength);
  expect(Buffer.from(b.subarray(8, 12)).toString('latin1')).toBe('.FIT');
  const end = Math.min(b.length, b[0]! + v.getUint32(4, true));
  const defs = new Map<number, { global: number; fields: [number, number][] }>();
  const out: { tMs: number; lat: number; lon: number; ele: number | null }[] = [];
  for (let at = b[0]!; at < end;) {
    const h = b[at++]!;
    expect(h & 0x80).toBe(0);
    if (h & 0x40) {
      const n = b[at + 4]!;
      defs.set(h & 15, { global: v.getUint16(at + 2, true), fields: Array.from({ length: n }, (_, i) => [b[at + 5 + 3 * i]!, b[at + 6 + 3 * i]!]) });
      at += 5 + 3 * n;
      continue;
    }
    const d = defs.get(h & 15)!;
    const f = new Map<number, number>();
    for (const [num, size] of d.fields) { f.set(num, size === 4 ? v.getUint32(at, true) : -1); at += size; }
    if (d.global !== 20) continue;
    const lat = f.get(0)! | 0, lon = f.get(1)! | 0, alt = f.get(78)!;
    out.push({ tMs: f.get(253)! * 1000 + 631065600000, lat: lat * 8.381903171539307e-8, lon: lon * 8.381903171539307e-8, ele: alt === 0xffffffff ? null : alt / 5 - 500 });
  }
  return out;
}

describe('handheld file service', () => {
  it('lists its activities in the directory and hands each out as a FIT file of its points', async () => {
    const opts = { points: 300, activities: 2 };
    const dir = await fetch(0, opts);
    const list = entries(dir.file!);
    expect(list.map((e) => [e.index, e.fitType, e.flags])).toEqual([[1, 4, 0], [2, 4, 0]]);
    expect(dir.host.downloadAnswers).toEqual([[MSG.DOWNLOAD_REQUEST, 0, dir.file!.length]]);
    const all = [];
    for (const e of list) {
      const { file, hh, host } = await fetch(e.index, opts);
      expect(file!.length).toBe(e.size);
      expect(host.downloadAnswers).toEqual([[MSG.DOWNLOAD_REQUEST, 0, e.size]]);
      const pts = fitPoints(file!);
      expect(e.stamp * 1000 + 631065600000).toBe(pts.at(-1)!.tMs);
      all.push(...pts);
      expect(hh.errors).toEqual([]);
      expect(hh.pendingAcks()).toEqual([]);
    }
    const want = new Handheld(new ManualClock(), opts).points();
    expect(all.map((p) => [p.tMs, p.lat, p.lon])).toEqual(want.map((p) => [p.tMs, p.lat, p.lon]));
    all.forEach((p, i) => expect(Math.abs(p.ele! - want[i]!.ele!)).toBeLessThanOrEqual(0.1 + 1e-9)); // 0.2 m steps
  });

  it.skipIf(!existsSync('/usr/bin/gpsbabel'))('writes FIT activities that gpsbabel reads point for point', async () => {
    const { file } = await fetch(1, { points: 120 });
    const dir = mkdtempSync(join(tmpdir(), 'sluice-fit-'));
    try {
      writeFileSync(join(dir, 'a.fit'), file!);
      const gpx = execFileSync('/usr/bin/gpsbabel', ['-i', 'garmin_fit', '-f', join(dir, 'a.fit'), '-o', 'gpx', '-F', '-'], { encoding: 'utf8', timeout: 20_000 });
      const lats = [...gpx.matchAll(/<trkpt lat="([-0-9.]+)"/g)].map((m) => Number(m[1]));
      const want = new Handheld(new ManualClock(), { points: 120 }).points();
      expect(lats).toHaveLength(120);
      lats.forEach((lat, i) => expect(Math.abs(lat - want[i]!.lat)).toBeLessThan(1e-6));
    } finally {
      rmSync(dir, { recursive: true, force: true });
    }
  });

  it('hands out its manifest, names itself in it', async () => {
    const { file, hh } = await fetch(65533, { name: 'eTrex 32x & co' });
    expect(Buffer.from(file!).toString('utf8')).toContain('<Description>eTrex 32x &amp; co</Description>');
    expect(hh.errors).toEqual([]);
  });

  it.each([
    ['chunks of 100 bytes', { fileChunkSize: 100 }, 100],
    ['chunks of 7 bytes', { fileChunkSize: 7 }, 7],
  ])('sends %s, numbered from 0, behind the 8-byte header', async (_n, knobs, size) => {
    const { host, file, hh } = await fetch(1, { points: 200, knobs });
    expect(file).not.toBeNull();
    expect(host.fileChunks.every((c) => c.length <= 8 + size)).toBe(true);
    expect(host.fileChunks.map((c) => c[0])).toEqual(host.fileChunks.map((_, i) => i & 0xff));
    expect(hh.errors).toEqual([]);
  });

  it('answers without the size when asked, and refuses a file it does not have', async () => {
    const plain = await fetch(1, { points: 10, knobs: { fileSize: false } });
    expect(plain.host.downloadAnswers).toEqual([[MSG.DOWNLOAD_REQUEST, 0, null]]);
    expect(plain.file).not.toBeNull();
    const none = await fetch(9, { points: 10 });
    expect(none.host.downloadAnswers).toEqual([[MSG.DOWNLOAD_REQUEST, 1, null]]);
    expect(none.host.fileChunks).toEqual([]);
  });

  it('checks each chunk acknowledgement and the request layout', async () => {
    const wrong = await fetch(1, { points: 50, knobs: { fileChunkSize: 64 } }, { ackExtra: (t, e) => (t === MSG.FILE_TRANSFER_DATA_2 ? Uint8Array.of(e[0]! + 1, 0) : e) });
    expect(wrong.hh.errors).toContainEqual(expect.stringMatching(/acknowledgement of FILE_TRANSFER_DATA_2 \(0000\) with extra bytes 0100, expected 0000/));
    const silent = await fetch(1, { points: 50, knobs: { fileChunkSize: 64 } }, { ack: (t) => t !== MSG.FILE_TRANSFER_DATA_2 });
    expect(silent.host.fileChunks).toHaveLength(1); // the next chunk waits for the first one's acknowledgement
    expect(silent.file).toBeNull();
    const bad = await fetch(0, {}, {}, '00');
    expect(bad.hh.errors).toContainEqual(expect.stringMatching(/download request 000000 is not a file index and/));
  });
});
