// The handheld's own codec against the shared GFDI vectors (tests/fixtures/gfdi), which the host's and the
// interface's codecs pass too: whatever the handheld frames, the host reads, and the other way round.
import { describe, expect, it } from 'vitest';
import { Reassembler, cobsDecode, cobsEncode, crc16, encodeMessage, messageBytes, parseMessage, responseBody } from '../src/handheld/gfdi.js';
import { pieces } from '../src/handheld/handheld.js';
import {
  SmartAssembler, chunkStatus, chunkStatusFor, decodeFields, field22, packedVarints, pbBytes, pbVarint, smartWrap, varint,
} from '../src/handheld/proto.js';
import { gfdiFixture } from './handheld-host.js';

const V = gfdiFixture('vectors.json');
const S = gfdiFixture('session.json');
const h = (s: string) => Uint8Array.from(Buffer.from(s, 'hex'));
const x = (b: Uint8Array) => Buffer.from(b).toString('hex');
const named = (list: any[]): [string, any][] => list.map((c) => [c.name, c]);
const asMessage = (m: { type: number; seq: number | null; payload: Uint8Array; crcOk: boolean }) => ({ ...m, payload: x(m.payload) });

describe('handheld GFDI framing', () => {
  it.each(named(V.crc16))('CRC-16 of %s', (_n, c) => expect(crc16(h(c.hex))).toBe(c.crc));

  it.each(named(V.messages))('message %s: bytes, frame and read-back', (_n, c) => {
    expect(x(messageBytes(c.type, h(c.payload)))).toBe(c.message);
    expect(x(encodeMessage(c.type, h(c.payload)))).toBe(c.framed);
    expect(parseMessage(h(c.message))).toEqual({ type: c.type, seq: null, payload: h(c.payload), crcOk: true });
  });

  it.each(named(V.cobs))('COBS %s both ways', (_n, c) => {
    const framed = cobsEncode(h(c.raw));
    expect(x(framed)).toBe(c.framed);
    expect(x(cobsDecode(framed.subarray(1, framed.length - 1)))).toBe(c.raw);
  });

  it.each(named(V.cobsDecodeOnly))('COBS decoding: %s', (_n, c) => expect(x(cobsDecode(h(c.frame)))).toBe(c.decoded));

  it.each(named(V.receive))('receiver: %s', (_n, c) => {
    const r = new Reassembler();
    for (const push of c.pushes) expect(r.push(h(push.hex)).map(asMessage)).toEqual(push.messages);
  });

  it('writes compact type words and wrong CRCs only when asked, and reads them back as such', () => {
    const compact = parseMessage(messageBytes(5043, Uint8Array.of(1), { compactSeq: 5 }))!;
    expect(compact).toMatchObject({ type: 5043, seq: 5, crcOk: true });
    expect(messageBytes(5043, Uint8Array.of(1), { compactSeq: 5 })[3]).toBe(0x85);
    expect(parseMessage(messageBytes(5050, new Uint8Array(0), { badCrc: true }))).toMatchObject({ type: 5050, crcOk: false });
  });

  it.each(named(V.responses))('acknowledgement body: %s', (_n, c) => expect(x(responseBody(c.acknowledged, h(c.extra)))).toBe(c.body));

  it('cuts a 45-byte frame into writes of 20, 20 and 8 bytes, each beginning with the handle', () => {
    const { frameBytes, handle, pieceSizes } = S.frame45Pieces;
    const frame = Uint8Array.from({ length: frameBytes }, (_, i) => i + 1);
    const out = pieces(frame, handle);
    expect(out.map((p) => p.length)).toEqual(pieceSizes);
    expect(out.every((p) => p[0] === handle)).toBe(true);
    expect(x(Buffer.concat(out.map((p) => p.subarray(1))))).toBe(x(frame));
  });
});

describe('handheld protobuf fields and smart messages', () => {
  it.each((V.varints as any[]).map((c): [string, any] => [String(c.value), c]))('varint %s', (_n, c) => {
    expect(x(varint(BigInt(c.value)))).toBe(c.hex);
    expect(decodeFields(h(`08${c.hex}`))).toEqual([{ field: 1, wire: 0, varint: BigInt(c.value) }]);
  });

  it('writes varint and byte fields', () => {
    for (const c of V.pbVarint) expect(x(pbVarint(c.field, c.value))).toBe(c.hex);
    for (const c of V.pbBytes) expect(x(pbBytes(c.field, h(c.bytes)))).toBe(c.hex);
  });

  it.each(named(V.decodeFields))('decodes %s', (_n, c) => {
    const fields = decodeFields(h(c.hex)).map((f) => ({
      field: f.field, wire: f.wire, ...(f.varint !== undefined ? { varint: f.varint } : {}), ...(f.bytes ? { bytes: x(f.bytes) } : {}),
    }));
    expect(fields).toEqual(c.fields.map((f: any) => ({ ...f, ...(f.varint !== undefined ? { varint: BigInt(f.varint) } : {}) })));
  });

  it('reads packed varints up to the end or a malformed one', () => {
    for (const c of V.packedVarints) expect(packedVarints(h(c.hex)).map(Number)).toEqual(c.values);
  });

  it('wraps smart packets and builds chunk statuses', () => {
    for (const c of V.smartWrap) expect(x(smartWrap(c.requestId, h(c.payload)))).toBe(c.packet);
    for (const c of V.smartChunkStatus) expect(x(chunkStatus(c.requestId, c.offset))).toBe(c.hex);
    for (const c of V.smartChunkStatusForPacket) expect(x(chunkStatusFor(h(c.packet)))).toBe(c.hex);
  });

  it.each(named(V.smartAssembly))('reassembles: %s', (_n, c) => {
    const a = new SmartAssembler();
    for (const p of c.packets) {
      const got = a.push(h(p.hex));
      expect(got && { requestId: got.requestId, data: x(got.data) }).toEqual(p.message);
    }
  });

  it.each(named(V.field22))('takes the fields 22: %s', (_n, c) => expect(field22(h(c.data)).map(x)).toEqual(c.payloads));
});
