// The handheld model driven by the scripted host of handheld-host.ts: the track download and the plan upload it
// leads, its knobs, and the faults of a host it notices.
import { describe, expect, it } from 'vitest';
import { ManualClock } from '../src/clock.js';
import { MSG } from '../src/handheld/gfdi.js';
import { DEFAULT_COLLECTION, Handheld, type HandheldOptions } from '../src/handheld/handheld.js';
import { UNIT } from '../src/handheld/points.js';
import { SmartAssembler, concat, decodeFields, field22, pbBytes, pbMessage, pbVarint, type Bytes } from '../src/handheld/proto.js';
import {
  DownloadFlow, Faulty, START_SYNC, ScriptedHost, UploadFlow, gfdiFixture, type Flow, type HostHooks, type Plan,
} from './handheld-host.js';

const SESSION = gfdiFixture('session.json');
const x = (b: Uint8Array) => Buffer.from(b).toString('hex');

async function run(opts: HandheldOptions, flow: Flow | null, body: Bytes, hooks: HostHooks = {}) {
  const clock = new ManualClock();
  const hh = new Handheld(clock, opts);
  const host = new ScriptedHost(hh, clock, flow, hooks);
  await host.run(body);
  return { hh, host, clock };
}

const download = <F extends Flow = DownloadFlow>(opts: HandheldOptions = {}, hooks: HostHooks = {}, flow: F = new DownloadFlow() as unknown as F) =>
  run(opts, flow, START_SYNC.downloadFull, hooks).then((r) => ({ ...r, flow }));

/** The requests the handheld sent, reassembled, as the first field number inside each one's field 22. */
function requests(host: ScriptedHost): number[] {
  const a = new SmartAssembler();
  return host.received.filter((m) => m.type === MSG.PROTOBUF_REQUEST && m.crcOk).flatMap((m) => {
    const done = a.push(m.payload);
    return done ? field22(done.data).map((b) => decodeFields(b)[0]?.field ?? 0) : [];
  });
}

describe('handheld track download', () => {
  it.each([
    ['one track in pages of 100', { points: 1234, pointsPerPage: 100 }, { lines: 1, skipped: 0, active: 0 }],
    ['no points: nothing listed', { points: 0 }, { lines: 0, skipped: 0, active: 0 }],
    ['three tracks, two routes and a line being recorded', { points: 500, tracks: 3, routes: 2, activePoints: 50, pointsPerPage: 64 }, { lines: 4, skipped: 2, active: 1 }],
    ['a page holds a whole line', { points: 20, pointsPerPage: 200 }, { lines: 1, skipped: 0, active: 0 }],
    ['a page of one point', { points: 5, pointsPerPage: 1 }, { lines: 1, skipped: 0, active: 0 }],
  ] as [string, HandheldOptions, { lines: number; skipped: number; active: number }][])('%s', async (_n, opts, want) => {
    const { hh, host, flow } = await download(opts);
    expect(host.handle).toBe(33);
    expect(host.received.filter((m) => m.type === MSG.DEVICE_INFORMATION || m.type === MSG.CONFIGURATION).map((m) => m.type))
      .toEqual([MSG.DEVICE_INFORMATION, MSG.CONFIGURATION]);
    expect(flow.done).toBe(true);
    expect(flow.points).toEqual(hh.points());
    expect(flow.points).toHaveLength(typeof opts.points === 'number' ? opts.points : 0);
    expect({ lines: flow.lineIds.length, skipped: flow.skipped, active: flow.activeLines }).toEqual(want);
    expect(flow.capabilities).toBe(7);
    expect(requests(host).slice(0, 2)).toEqual([2, 24]);
    expect(requests(host).at(-1)).toBe(3);
    expect(hh.errors).toEqual([]);
    expect(hh.pendingAcks()).toEqual([]);
  });

  it('refuses a knob it does not have, so a misspelt one cannot pass unnoticed', () => {
    expect(() => new Handheld(new ManualClock(), { knobs: { dropAtstep: 3 } as never })).toThrow('unknown handheld knob dropAtstep');
  });

  it('generates distinct points, the same on every run, one second apart', async () => {
    const a = new Handheld(new ManualClock(), { points: 3000 }).points();
    const b = new Handheld(new ManualClock(), { points: 3000 }).points();
    expect(a).toEqual(b);
    expect(new Set(a.map((p) => `${p.lat},${p.lon}`)).size).toBe(3000);
    expect(a.every((p, i) => i === 0 || p.tMs - a[i - 1]!.tMs === 1000)).toBe(true);
    expect(a.every((p) => p.ele !== null && Math.fround(p.ele) === p.ele)).toBe(true);
  });

  it('serves a list of points as the host decodes them: nearest unit, 32-bit elevation, whole seconds', async () => {
    const list = [
      { lat: 45.464425, lon: 9.19, ele: 0.1, tMs: 1_700_000_000_999 },
      { lat: -33.8688, lon: 151.2093, ele: null, tMs: 1_700_000_060_000 },
      { lat: 90, lon: -180, tMs: 0 },
    ];
    const { hh, flow } = await download({ points: list });
    expect(flow.points).toEqual(hh.points());
    list.forEach((p, i) => {
      const got = flow.points[i]!;
      expect(Math.abs(got.lat - p.lat)).toBeLessThanOrEqual(UNIT / 2);
      expect(Math.abs(got.lon - p.lon)).toBeLessThanOrEqual(UNIT / 2);
      expect(got.tMs).toBe(Math.floor(p.tMs / 1000) * 1000);
    });
    expect(flow.points.map((p) => p.ele)).toEqual([Math.fround(0.1), null, null]);
    expect(hh.errors).toEqual([]);
  });

  it('reads the sync type and client of the start-sync request', async () => {
    const { hh } = await run({ points: 10 }, new DownloadFlow(), START_SYNC.downloadIncremental);
    expect(hh.syncs).toEqual([{ syncType: 2, capabilities: 2, descriptors: [], client: 'Sluice eTrex GPS', flow: 'download' }]);
  });
});

const PLAN: Plan = {
  collectionGuid: '00112233445566778899aabbccddeeff',
  collectionName: 'Campagna Nord – été',
  nowS: 1_700_000_000,
  waypoints: [1, 2, 3, 4, 5].map((i) => ({
    guid: `${i}`.repeat(32), name: `P${i}`, lat: 45.464425 + i / 100, lon: -9.19 - i / 100, ele: i === 3 ? undefined : 100.5 + i,
    createdS: 1_699_999_000 + i, modifiedS: 1_699_999_500 + i,
  })),
};

describe('handheld plan upload', () => {
  it.each([
    ['five waypoints in pages of the host', PLAN, {}],
    ['five waypoints in pages of three', PLAN, { pageLimit: 3 }],
    ['no waypoints', { ...PLAN, waypoints: [] }, {}],
    ['its own collection as the plan', { ...PLAN, collectionGuid: DEFAULT_COLLECTION.guid }, {}],
  ] as [string, Plan, HandheldOptions][])('%s', async (_n, plan, opts) => {
    const flow = new UploadFlow(plan);
    const { hh, host } = await run(opts, flow, START_SYNC.upload);
    expect(hh.syncs.map((s) => [s.flow, s.capabilities, s.descriptors])).toEqual([['upload', 30, [4, 8, 2]]]);
    expect(flow.done).toBe(true);
    expect(flow.served.size).toBe(plan.waypoints.length);
    expect(flow.nameServed).toBe(true);
    expect(flow.listKinds).toEqual(new Set([1]));
    expect(hh.stored.waypoints.map((w) => [w.guid, w.name, w.createdS, w.modifiedS, w.symbol, w.ele]))
      .toEqual(plan.waypoints.map((w) => [w.guid, w.name, w.createdS, w.modifiedS, 8284, Math.fround(w.ele ?? 0)]));
    hh.stored.waypoints.forEach((w, i) => {
      expect(Math.abs(w.lat - plan.waypoints[i]!.lat)).toBeLessThanOrEqual(UNIT / 2);
      expect(Math.abs(w.lon - plan.waypoints[i]!.lon)).toBeLessThanOrEqual(UNIT / 2);
    });
    const own = plan.collectionGuid === DEFAULT_COLLECTION.guid;
    expect(hh.stored.collections).toEqual([
      { guid: DEFAULT_COLLECTION.guid, name: own ? plan.collectionName : 'Saved', timeS: 0, waypoints: own ? plan.waypoints.map((w) => w.guid) : [] },
      ...(own ? [] : [{ guid: plan.collectionGuid, name: plan.collectionName, timeS: plan.nowS, waypoints: plan.waypoints.map((w) => w.guid) }]),
    ]);
    expect(requests(host)).toEqual([1, 2, 4, ...requests(host).filter((n) => n === 6), 10,
      ...Array(Math.max(1, plan.waypoints.length)).fill(16), ...plan.waypoints.flatMap(() => [12, 12]), 18, 3]);
    expect(hh.errors).toEqual([]);
    expect(hh.pendingAcks()).toEqual([]);
  });

  it('keeps what the last upload left, and lists collections it was given', async () => {
    const flow = new UploadFlow(PLAN);
    const { hh } = await run({ collections: [{ guid: 'ab'.repeat(16), name: 'Mine' }, { guid: 'cd'.repeat(16), name: 'Old' }] }, flow, START_SYNC.upload);
    expect(hh.stored.collections.map((c) => [c.guid, c.timeS])).toEqual([['ab'.repeat(16), 0], ['cd'.repeat(16), 0], [PLAN.collectionGuid, PLAN.nowS]]);
    expect(flow.collListReqs).toBe(1);
    expect(hh.errors).toEqual([]);
  });
});

describe('handheld knobs', () => {
  it.each([
    ['none', { registration: 'none' }],
    ['refused', { registration: 'refused' }],
  ] as const)('registration %s: no handle, nothing announced', async (_n, knobs) => {
    const clock = new ManualClock();
    const hh = new Handheld(clock, { knobs });
    const host = new ScriptedHost(hh, clock, new DownloadFlow());
    await host.open();
    for (let i = 0; i < 3; i++) await host.register();
    expect(host.handle).toBeNull();
    expect(host.received).toEqual([]);
    const answers = hh.record.of('notify').map((e) => x(e.bytes!));
    expect(answers).toEqual(knobs.registration === 'refused' ? Array(3).fill('000102000000000000000100012100') : []);
    expect(hh.errors).toEqual([]);
  });

  it('answers registration with the shared vector, and late when asked', async () => {
    const clock = new ManualClock();
    const hh = new Handheld(clock, { knobs: { registration: 'late', lateMs: 2500 } });
    const host = new ScriptedHost(hh, clock, new DownloadFlow());
    await host.open();
    await host.register();
    await host.settle(1200);
    await host.register();
    await host.settle(1000);
    expect(host.handle).toBeNull();
    await host.settle(400);
    expect(host.handle).toBe(SESSION.registerResponses[0].handle);
    expect(x(hh.record.of('notify')[0]!.bytes!)).toBe(SESSION.registerResponses[0].hex);
    expect(hh.errors).toEqual([]);
  });

  it('goes silent at a step: no request, no acknowledgement from then on', async () => {
    const { hh, host, flow, clock } = await download({ points: 1000, pointsPerPage: 100, knobs: { silentAtStep: 4 } });
    expect(flow.done).toBe(false);
    expect(flow.points).toHaveLength(100); // steps: capabilities, listing, the first page; the second is not sent
    const sent = hh.record.of('notify').length;
    await host.send(5037, new Uint8Array(0));
    await clock.advance(60_000);
    expect(hh.record.of('notify')).toHaveLength(sent);
    expect(hh.isConnected()).toBe(true);
    expect(hh.errors).toEqual([]);
  });

  it('drops the link at a step, with the pages before it served', async () => {
    const { hh, flow } = await download({ points: 1000, pointsPerPage: 100, knobs: { dropAtStep: 6 } });
    expect(hh.isConnected()).toBe(false);
    expect(hh.record.of('linkLost')).toHaveLength(1);
    expect(flow.done).toBe(false);
    expect(flow.points).toEqual(hh.points().slice(0, 300));
    expect(hh.errors).toEqual([]);
  });

  it('drops the link once: the next session serves everything, and the host notices nothing wrong', async () => {
    const clock = new ManualClock();
    const hh = new Handheld(clock, { points: 500, pointsPerPage: 100, knobs: { dropAtStep: 4 } });
    const first = new DownloadFlow();
    const host = new ScriptedHost(hh, clock, first);
    await host.run(START_SYNC.downloadFull);
    host.close();
    expect(first.points).toHaveLength(100);
    const second = new DownloadFlow();
    await new ScriptedHost(hh, clock, second).run(START_SYNC.downloadFull);
    expect(second.done).toBe(true);
    expect(second.points).toEqual(hh.points());
    expect(hh.syncs).toHaveLength(2);
    expect(hh.errors).toEqual([]);
  });

  it.each([
    ['the lowest pair whose partner exists', { codes: [0x2812, 0x2811] }, '6a4e2811-667b-11e3-949a-0800200c9a66'],
    ['no pair with a partner', { missingPartner: true }, null],
  ] as [string, HandheldOptions, string | null][])('other ML pairs: %s', async (_n, opts, used) => {
    const clock = new ManualClock();
    const hh = new Handheld(clock, { points: 20, ...opts });
    const flow = new DownloadFlow();
    const host = new ScriptedHost(hh, clock, flow);
    if (!used) {
      await expect(host.run(START_SYNC.downloadFull)).rejects.toThrow('Garmin ML characteristics not found');
      return;
    }
    await host.run(START_SYNC.downloadFull);
    expect(flow.points).toEqual(hh.points());
    expect(new Set(hh.record.of('notify').map((e) => e.char))).toEqual(new Set([used.slice(4, 8)]));
    expect(hh.errors).toEqual([]);
  });

  it('sends a request with a bad CRC first, then again: the host ignores the bad copy', async () => {
    const { hh, host, flow } = await download({ points: 300, pointsPerPage: 100, knobs: { badCrcAtStep: 3 } });
    // Had the host acknowledged the bad copy too, the second acknowledgement would find nothing awaiting it.
    expect(host.received.filter((m) => !m.crcOk)).toHaveLength(1);
    expect(hh.pendingAcks()).toEqual([]);
    expect(flow.done).toBe(true);
    expect(flow.points).toEqual(hh.points());
    expect(hh.errors).toEqual([]);
  });

  it('writes compact type words with a counting sequence number', async () => {
    const { hh, host, flow } = await download({ points: 300, knobs: { compact: true } });
    const seqs = host.received.map((m) => m.seq);
    expect(seqs.every((s) => s !== null)).toBe(true);
    expect(seqs.slice(0, 5)).toEqual([0, 1, 2, 3, 4]);
    expect(flow.points).toEqual(hh.points());
    expect(hh.errors).toEqual([]);
  });

  it('cuts requests into chunks and repeats one: each chunk is acknowledged by its offset', async () => {
    const { hh, host, flow } = await download({ points: 300, pointsPerPage: 50, knobs: { chunkSize: 64, repeatChunk: true } });
    const chunks = host.received.filter((m) => m.type === MSG.PROTOBUF_REQUEST);
    expect(chunks.length).toBeGreaterThan(requests(host).length * 2);
    expect(chunks.every((m) => m.payload.length <= 14 + 64)).toBe(true);
    expect(hh.pendingAcks()).toEqual([]);
    expect(flow.points).toEqual(hh.points());
    expect(hh.errors).toEqual([]);
  });

  it.each([
    ['download', START_SYNC.downloadFull, () => new DownloadFlow(), SESSION.flowAnswers.find((a: any) => a.what === 'unknown request 99')],
    ['upload', START_SYNC.upload, () => new UploadFlow(PLAN), SESSION.flowAnswers.find((a: any) => a.what === 'unknown request 99')],
  ])('%s: an unknown request gets the plain answer', async (_n, body, flow, vector) => {
    const f = flow();
    const { hh, host } = await run({ points: 10, knobs: { unknownRequest: 99 } }, f, body);
    const asked = host.received.filter((m) => m.type === MSG.PROTOBUF_REQUEST).map((m) => decodeFields(m.payload.subarray(14))[0]!.bytes!);
    expect(asked.map(x)).toContain(vector.payload);
    expect(x(f.handle(Uint8Array.from(Buffer.from(vector.payload, 'hex')))!)).toBe(vector.answer);
    expect(f.done).toBe(true);
    expect(hh.errors).toEqual([]);
  });
});

const first = (b: Bytes) => decodeFields(b)[0]?.field;

describe('handheld notices a faulty host', () => {
  it.each([
    ['a write over 20 bytes', {}, { pieceBytes: 20 }, /write of 21 bytes, more than 20/],
    ['a piece without the handle', {}, { handleByte: () => 7 }, /write with handle 7 instead of 33/],
    ['a wrong acknowledgement of DEVICE_INFORMATION', {}, { ackExtra: (t: number, e: Bytes) => (t === MSG.DEVICE_INFORMATION ? e.subarray(1) : e) }, /acknowledgement of DEVICE_INFORMATION with extra bytes/],
    ['no acknowledgement of CONFIGURATION', {}, { ack: (t: number) => t !== MSG.CONFIGURATION }, /no acknowledgement of CONFIGURATION/],
    ['a wrong chunk status', {}, { ackExtra: (t: number, e: Bytes) => (t === MSG.PROTOBUF_REQUEST ? Uint8Array.of(9, ...e.subarray(1)) : e) }, /acknowledgement of PROTOBUF_REQUEST \(0[0-9a-f]{15}\) with extra bytes 09/],
    ['an answer under another request id', {}, { answerId: (id: number) => id + 1 }, /answer under request id 3, awaited for request 24 \(id 2\)/],
    ['the prelude out of order', {}, { prelude: [[MSG.DEVICE_SETTINGS, Uint8Array.from(Buffer.from('03060101070101080100', 'hex'))], [MSG.SUPPORTED_FILE_TYPES_REQUEST, new Uint8Array(0)]] }, /DEVICE_SETTINGS out of the prelude's order \(expected SUPPORTED_FILE_TYPES_REQUEST\)/],
    ['no prelude before the sync', {}, { prelude: [] }, /start sync before the sync-ready prelude \(0 of 3 messages\)/],
    ['a wrong DEVICE_SETTINGS payload', {}, { prelude: [[MSG.SUPPORTED_FILE_TYPES_REQUEST, new Uint8Array(0)], [MSG.DEVICE_SETTINGS, Uint8Array.of(3)], [MSG.SYSTEM_EVENT, Uint8Array.of(8, 0)]] }, /DEVICE_SETTINGS with payload 03, not 03060101070101080100/],
  ] as [string, HandheldOptions, HostHooks, RegExp][])('%s', async (_n, opts, hooks, error) => {
    const { hh } = await download({ points: 50, ...opts }, hooks);
    expect(hh.errors).toContainEqual(expect.stringMatching(error));
  });

  it.each([
    ['a host that never answers', () => null, /no answer to request 24 \(id 2\) within 30000 ms/],
    ['a read request for a route', (p: Bytes, a: Bytes | null) => (first(p) === 24 ? pbBytes(25, concat(pbVarint(1, 0), pbBytes(2, concat(pbBytes(1, routeId()), pbVarint(2, 2), pbVarint(3, 0))))) : a), /of kind 1, which holds no points/],
    ['a line left while it had more', (p: Bytes, a: Bytes | null) => (first(p) === 28 ? pbBytes(29, new Uint8Array(0)) : a), /left at offset 10 while it had more/],
    ['an answer to the listing that is no field 25', (p: Bytes, a: Bytes | null) => (first(p) === 24 ? pbBytes(26, pbVarint(1, 0)) : a), /listing: answer is not field 25/],
  ] as [string, (p: Bytes, a: Bytes | null) => Bytes | null, RegExp][])('%s', async (_n, fault, error) => {
    const { hh } = await download({ points: 30, pointsPerPage: 10, routes: 1 }, {}, new Faulty(new DownloadFlow(), fault));
    expect(hh.errors).toContainEqual(expect.stringMatching(error));
  });

  it.each([
    ['an answer to a request that takes none', (p: Bytes, a: Bytes | null) => (first(p) === 2 ? pbBytes(3, new Uint8Array(0)) : a), /answer under request id 2, awaited for request 4 \(id 3\)/],
    ['a client id of 15 bytes', (p: Bytes, a: Bytes | null) => (first(p) === 1 ? pbMessage(2, pbVarint(1, 1), pbVarint(3, 2), pbBytes(4, new Uint8Array(15)), pbVarint(5, 10)) : a), /request 1: answer .* is not 1 = 1, 3 = 2, a 16-byte id in 4, 5 = 10/],
    ['the handheld\'s own collection left out', (p: Bytes, a: Bytes | null) => (first(p) === 4 ? pbMessage(5, pbVarint(1, 0), pbBytes(2, new Uint8Array(0))) : a), /own collection 5a0e11ec7f3b4c2d9e8f60718293a4b5 left out/],
    ['a next offset that skips a waypoint', (p: Bytes, a: Bytes | null) => (first(p) === 6 && a ? bump(a, 7) : a), /next offset 3 after 2 refs from 0/],
    ['a position written as a varint', (p: Bytes, a: Bytes | null) => (first(p) === 12 && a ? varintPosition(a) : a), /position is no fixed 64-bit field 2/],
    ['a wrong last answer', (p: Bytes, a: Bytes | null) => (first(p) === 18 ? pbMessage(19, pbVarint(1, 5)) : a), /request 18: answer/],
  ] as [string, (p: Bytes, a: Bytes | null) => Bytes | null, RegExp][])('upload: %s', async (_n, fault, error) => {
    const { hh } = await run({}, new Faulty(new UploadFlow(PLAN), fault), START_SYNC.upload);
    expect(hh.errors).toContainEqual(expect.stringMatching(error));
  });
});

/** A content page whose next offset (field 3) is one more than it should be. */
function bump(answer: Bytes, n: number): Bytes {
  const inner = decodeFields(decodeFields(answer)[0]!.bytes!);
  return pbMessage(n, ...inner.map((f) => (f.field === 3 ? pbVarint(3, f.varint! + 1n) : f.bytes ? pbBytes(f.field, f.bytes) : pbVarint(f.field, f.varint!))));
}

/** A waypoint-data answer whose position field 2 is a varint instead of fixed 64 bits. */
function varintPosition(answer: Bytes): Bytes {
  const outer = decodeFields(decodeFields(answer)[0]!.bytes!);
  const wp = decodeFields(outer.find((f) => f.field === 2)!.bytes!);
  const guid = wp.find((f) => f.field === 1)!.bytes!;
  const data = wp.find((f) => f.field === 2)?.bytes;
  if (!data) return answer; // part 2
  const fields = decodeFields(data).map((f) => (f.field === 2 ? pbVarint(2, 1) : f.wire === 0 ? pbVarint(f.field, f.varint!) : f.wire === 2 ? pbBytes(f.field, f.bytes!) : concat(Uint8Array.of((f.field << 3) | f.wire), f.bytes!)));
  return pbMessage(13, pbVarint(1, 0), pbMessage(2, pbBytes(1, guid), pbBytes(2, concat(...fields))));
}

const routeId = (): Bytes => new Handheld(new ManualClock(), { points: 30, routes: 1 }).lines[1]!.id;
