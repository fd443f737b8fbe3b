import { describe, expect, test } from 'vitest';
import { concat } from '@/lib/bytes/concat';
import { pbBytes, pbVarint } from '@/lib/gfdi';
import { ExploreSyncSession } from '@/lib/etrex/exploreSync';

const hex = (bytes: Uint8Array | null) => (bytes ? Array.from(bytes, (b) => b.toString(16).padStart(2, '0')).join('') : null);
const id = (n: number, length = 16) => new Uint8Array(length).fill(n);
const f32 = (values: number[]) => new Uint8Array(new Float32Array(values).buffer);
const i32 = (values: number[]) => new Uint8Array(new Int32Array(values).buffer);
const packed = (values: number[]) => concat(...values.map((v) => pbVarint(1, v).subarray(1)));

const listing = (...entries: { id: Uint8Array; kind?: number; mark?: number }[]) =>
  pbBytes(24, pbBytes(1, concat(...entries.map((e) => pbBytes(1, concat(pbBytes(1, e.id), pbVarint(2, e.kind ?? 0), pbVarint(3, e.mark ?? 0)))))));
const lineData = (o: { more?: number; offset?: number; pairs?: [number, number][]; times?: number[]; eles?: number[] }) => {
  const page = concat(
    o.pairs ? pbBytes(2, i32(o.pairs.flat())) : new Uint8Array(0),
    o.eles ? pbBytes(3, f32(o.eles)) : new Uint8Array(0),
    o.times ? pbBytes(4, packed(o.times)) : new Uint8Array(0),
  );
  return pbBytes(
    28,
    concat(o.more !== undefined ? pbVarint(1, o.more) : new Uint8Array(0), pbBytes(2, pbBytes(8, page)), o.offset !== undefined ? pbVarint(3, o.offset) : new Uint8Array(0)),
  );
};
/** The read request for a line at an offset, as the answer's field 2 or field 1 carries it. */
const readRequest = (line: Uint8Array, offset: number) => concat(pbBytes(1, line), pbVarint(2, 2), pbVarint(3, offset));

describe('ExploreSyncSession', () => {
  test('a listing of kinds 0, 1, 2 and 5 queues two lines and skips two; the first is read at once', () => {
    const s = new ExploreSyncSession();
    const { reply } = s.handle(listing({ id: id(1), kind: 0 }, { id: id(2), kind: 1 }, { id: id(3), kind: 2 }, { id: id(4), kind: 5 }));
    expect(hex(reply)).toBe(hex(pbBytes(25, concat(pbVarint(1, 0), pbBytes(2, readRequest(id(1), 0))))));
    expect(s.result()).toMatchObject({ lineCount: 2, skipped: 2 });
    expect(s.queue).toEqual([id(3)]);
  });

  test('a 15-byte id or a mark neither queues nor counts', () => {
    const s = new ExploreSyncSession();
    s.handle(listing({ id: id(1, 15) }, { id: id(2), mark: 1 }));
    expect(s.result()).toMatchObject({ lineCount: 0, skipped: 0 });
  });

  test('a second listing while a line is read only queues: its answer holds field 1 = 0 alone', () => {
    const s = new ExploreSyncSession();
    s.handle(listing({ id: id(1) }));
    const { reply } = s.handle(listing({ id: id(2) }));
    expect(hex(reply)).toBe(hex(pbBytes(25, pbVarint(1, 0))));
    expect(s.queue).toEqual([id(2)]);
  });

  test('line data: a no-position pair keeps the times and elevations in place; one time for two pairs gives NaN', () => {
    const s = new ExploreSyncSession();
    s.handle(listing({ id: id(1) }));
    s.handle(lineData({ pairs: [[1073741824, -1073741824], [0x7fffffff, 5], [536870912, 0]], times: [10, 20, 30], eles: [1, 2, 3] }));
    expect(s.points).toEqual([
      { tMs: 10_000, lat: 90, lon: -90, ele: 1 },
      { tMs: 30_000, lat: 45, lon: 0, ele: 3 },
    ]);
    const t = new ExploreSyncSession();
    t.handle(lineData({ pairs: [[0, 0], [0, 0]], times: [7], eles: [2e25, NaN] }));
    expect(t.points.map((p) => [p.tMs, p.ele])).toEqual([[7000, null], [NaN, null]]);
  });

  test('paging: more with an offset asks for the same line again; without more the next line; then nothing', () => {
    const s = new ExploreSyncSession();
    s.handle(listing({ id: id(1) }, { id: id(2) }));
    expect(hex(s.handle(lineData({ more: 1, offset: 400, pairs: [] })).reply)).toBe(hex(pbBytes(29, pbBytes(1, readRequest(id(1), 400)))));
    expect(hex(s.handle(lineData({ pairs: [] })).reply)).toBe(hex(pbBytes(29, pbBytes(1, readRequest(id(2), 0)))));
    expect(hex(s.handle(lineData({ pairs: [] })).reply)).toBe(hex(pbBytes(29, new Uint8Array(0))));
    expect(hex(s.handle(pbVarint(28, 5)).reply)).toBe(hex(pbBytes(29, pbVarint(1, 0))));
  });

  test('active lines: only those with a = 0, b and c set and a 16-byte id', () => {
    const entry = (a: number, b: number, c: number, line: Uint8Array) =>
      pbBytes(1, concat(pbVarint(1, a), pbVarint(2, b), pbBytes(3, line), pbVarint(5, c)));
    const s = new ExploreSyncSession();
    const { reply } = s.handle(pbBytes(32, pbBytes(1, concat(entry(0, 1, 1, id(7)), entry(1, 1, 1, id(8)), entry(0, 0, 1, id(9)), entry(0, 1, 0, id(10)), entry(0, 1, 1, id(11, 4))))));
    expect(s.result()).toMatchObject({ lineCount: 1, activeLines: 1 });
    expect(hex(reply)).toBe(hex(pbBytes(33, concat(pbVarint(1, 0), pbBytes(2, readRequest(id(7), 0))))));
  });

  test('the entry list is echoed with ids and values in order; field 3 = 0 only under number 1', () => {
    const s = new ExploreSyncSession();
    const listed = concat(pbBytes(1, concat(pbBytes(1, id(3, 2)), pbBytes(2, pbVarint(1, 9)))), pbBytes(6, new Uint8Array(0)), pbBytes(4, pbBytes(2, pbVarint(1, 5))));
    const { reply } = s.handle(pbBytes(4, pbBytes(1, listed)));
    const entries = concat(
      pbBytes(1, concat(pbBytes(1, id(3, 2)), pbBytes(2, concat(pbVarint(1, 9), pbVarint(2, 0))), pbVarint(3, 0))),
      // An empty entry still has bytes: it is echoed with a value of 0.
      pbBytes(6, pbBytes(2, concat(pbVarint(1, 0), pbVarint(2, 0)))),
      pbBytes(4, concat(pbBytes(2, concat(pbVarint(1, 5), pbVarint(2, 0))))),
    );
    expect(hex(reply)).toBe(hex(pbBytes(5, concat(pbVarint(1, 0), pbBytes(2, entries)))));
    expect(hex(s.handle(pbBytes(4, new Uint8Array(0))).reply)).toBe(hex(pbBytes(5, pbVarint(1, 0))));
  });

  test('capabilities, completion, unknown requests and an empty payload', () => {
    const s = new ExploreSyncSession();
    expect(s.handle(pbBytes(2, pbVarint(7, 12)))).toEqual({ reply: null, done: false });
    expect(s.result().capabilities).toBe(12);
    expect(hex(s.handle(pbBytes(40, new Uint8Array(0))).reply)).toBe(hex(pbBytes(41, pbVarint(1, 0))));
    expect(s.handle(new Uint8Array(0))).toEqual({ reply: null, done: false });
    expect(s.handle(pbVarint(3, 0))).toEqual({ reply: null, done: true });
    expect(s.result()).toMatchObject({ finished: true, lineCount: 0, points: [] });
  });
});
