import { describe, expect, it } from 'vitest';
import {
  buildResponseBody,
  cobsDecodeSegment,
  cobsEncode,
  crc16,
  encodeMessage,
  GarminMessage,
  GfdiReassembler,
  MAX_PAYLOAD,
  messageName,
  parseFrame,
  type GfdiMessage,
} from '@/lib/gfdi/framing';
import { hex, toHex, vectors, type Json } from './vectors';

function expected(m: Json): GfdiMessage {
  const message: GfdiMessage = { type: m.type, payload: hex(m.payload), crcOk: m.crcOk };
  if (m.seq !== null) message.seq = m.seq;
  return message;
}

// A fixed pseudo-random sequence, so that a failure repeats.
function lcg(seed: number): () => number {
  let s = seed;
  return () => (s = (Math.imul(s, 1103515245) + 12345) >>> 0) / 2 ** 32;
}

describe('CRC-16', () => {
  it.each(vectors.crc16 as Json[])('$name', (c) => {
    expect(crc16(hex(c.hex))).toBe(c.crc);
  });
});

describe('COBS', () => {
  it.each(vectors.cobs as Json[])('encodes and decodes: $name', (c) => {
    const framed = cobsEncode(hex(c.raw));
    expect(toHex(framed)).toBe(c.framed);
    expect(toHex(cobsDecodeSegment(framed.subarray(1, framed.length - 1)))).toBe(c.raw);
  });

  it.each(vectors.cobsDecodeOnly as Json[])('decodes: $name', (c) => {
    expect(toHex(cobsDecodeSegment(hex(c.frame)))).toBe(c.decoded);
  });

  it('keeps zeros out of every frame body and decodes any bytes back', () => {
    const rand = lcg(7);
    for (let round = 0; round < 200; round++) {
      const raw = Uint8Array.from({ length: Math.floor(rand() * 800) }, () =>
        rand() < 0.025 ? 0 : 1 + Math.floor(rand() * 255),
      );
      const framed = cobsEncode(raw);
      const body = framed.subarray(1, framed.length - 1);
      expect([framed[0], framed[framed.length - 1]]).toEqual([0, 0]);
      expect(body.includes(0)).toBe(false);
      expect(toHex(cobsDecodeSegment(body))).toBe(toHex(raw));
    }
  });
});

describe('encodeMessage', () => {
  it.each(vectors.messages as Json[])('$name', (c) => {
    expect(toHex(encodeMessage(c.type, hex(c.payload)))).toBe(c.framed);
    expect(toHex(cobsEncode(hex(c.message)))).toBe(c.framed);
  });

  it('takes the largest payload whose length fits and refuses a larger one', () => {
    const largest = new Uint8Array(MAX_PAYLOAD).fill(0x5a);
    const [message] = new GfdiReassembler().push(encodeMessage(GarminMessage.PROTOBUF_REQUEST, largest));
    expect(message.crcOk).toBe(true);
    expect(toHex(message.payload)).toBe(toHex(largest));
    expect(() => encodeMessage(GarminMessage.PROTOBUF_REQUEST, new Uint8Array(MAX_PAYLOAD + 1))).toThrow(RangeError);
  });
});

describe('GfdiReassembler', () => {
  it.each(vectors.receive as Json[])('$name', (c) => {
    const reader = new GfdiReassembler();
    for (const push of c.pushes as Json[]) {
      expect(reader.push(hex(push.hex))).toEqual((push.messages as Json[]).map(expected));
    }
  });

  it('gives the same messages however the stream is cut', () => {
    const rand = lcg(11);
    const sent = Array.from({ length: 60 }, () => ({
      type: 5000 + Math.floor(rand() * 120),
      payload: Uint8Array.from({ length: Math.floor(rand() * 600) }, () =>
        rand() < 0.3 ? 0 : Math.floor(rand() * 256),
      ),
    }));
    const frames = sent.map((m) => encodeMessage(m.type, m.payload));
    const stream = new Uint8Array(frames.reduce((n, f) => n + f.length, 0));
    frames.reduce((pos, f) => (stream.set(f, pos), pos + f.length), 0);
    for (let round = 0; round < 10; round++) {
      const reader = new GfdiReassembler();
      const got: GfdiMessage[] = [];
      for (let pos = 0; pos < stream.length; ) {
        const piece = 1 + Math.floor(rand() * 300);
        got.push(...reader.push(stream.subarray(pos, pos + piece)));
        pos += piece;
      }
      expect(got).toEqual(sent.map((m) => ({ ...m, crcOk: true })));
    }
  });

  it('drops a partial frame on reset', () => {
    const reader = new GfdiReassembler();
    const framed = encodeMessage(GarminMessage.SYSTEM_EVENT, hex('0800'));
    expect(reader.push(framed.subarray(0, 5))).toEqual([]);
    expect(reader.buffered).toBe(4);
    reader.reset();
    expect(reader.buffered).toBe(0);
    // The rest alone is a stray frame that fails the checks.
    expect(reader.push(framed.subarray(5))).toEqual([]);
  });
});

describe('parseFrame', () => {
  it.each([
    ['nothing', '', false],
    ['five bytes', '0600881300', false],
    ['length 0xffff over six bytes', 'ffff88130000', false],
    ['length 6 over more bytes', '060088130000eeee', true],
  ])('%s', (_name, decoded, delivered) => {
    expect(parseFrame(hex(decoded)) !== null).toBe(delivered);
  });

  it('reads a frame inside a larger buffer at its own offset', () => {
    const backing = hex('ffff' + '0600a7133b75' + 'ffff');
    const message = parseFrame(backing.subarray(2, 8));
    expect(message).toEqual({ type: GarminMessage.SUPPORTED_FILE_TYPES_REQUEST, payload: new Uint8Array(0), crcOk: true });
  });
});

describe('message names and acknowledgements', () => {
  it.each(vectors.messageNames as Json[])('$type is $name', (c) => {
    expect(messageName(c.type)).toBe(c.name);
    if (!c.name.startsWith('UNKNOWN_')) expect(GarminMessage[c.name as keyof typeof GarminMessage]).toBe(c.type);
  });

  it('holds every name of the table', () => {
    const named = (vectors.messageNames as Json[]).filter((c) => !c.name.startsWith('UNKNOWN_'));
    expect(Object.keys(GarminMessage).sort()).toEqual(named.map((c) => c.name).sort());
  });

  it.each(vectors.responses as Json[])('$name', (c) => {
    expect(toHex(buildResponseBody(c.acknowledged, 0, hex(c.extra)))).toBe(c.body);
  });

  it('defaults to status 0 and no extra bytes, and carries another status when given', () => {
    expect(toHex(buildResponseBody(GarminMessage.DEVICE_SETTINGS))).toBe('a21300');
    expect(toHex(buildResponseBody(GarminMessage.DEVICE_SETTINGS, 2))).toBe('a21302');
  });
});
