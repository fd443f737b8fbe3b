// Arbitrary bytes into every reader: none may throw, loop without end or hand out more than it was given.
import { describe, expect, it } from 'vitest';
import { GfdiReassembler, MAX_PAYLOAD } from '@/lib/gfdi/framing';
import { decodeFields, decodePackedVarints } from '@/lib/gfdi/protobuf';
import { onProtobufChunk, smartChunkStatusFor, smartField22Payloads, type PendingSmartMessage } from '@/lib/gfdi/smartMessage';

function randomBytes(rand: () => number, length: number): Uint8Array {
  // Small values dominate so that zeros, short codes, short lengths and field tags keep turning up.
  return Uint8Array.from({ length }, () => (rand() < 0.5 ? Math.floor(rand() * 24) : Math.floor(rand() * 256)));
}

describe('hostile input', () => {
  it('stays inside what it is given', () => {
    let s = 99;
    const rand = () => (s = (Math.imul(s, 1103515245) + 12345) >>> 0) / 2 ** 32;
    const reader = new GfdiReassembler();
    const pending = new Map<number, PendingSmartMessage>();
    for (let round = 0; round < 2000; round++) {
      const input = randomBytes(rand, Math.floor(rand() * 120));
      for (const m of reader.push(input)) expect(m.payload.length).toBeLessThanOrEqual(MAX_PAYLOAD);

      const fields = decodeFields(input);
      const carried = fields.reduce((n, f) => n + (f.bytes?.length ?? 0), 0);
      expect(carried).toBeLessThanOrEqual(input.length);
      for (const f of fields) expect(f.varint === undefined ? f.bytes !== undefined : Number.isFinite(f.varint)).toBe(true);
      expect(decodePackedVarints(input).length).toBeLessThanOrEqual(input.length);
      for (const p of smartField22Payloads(input)) expect(p.length).toBeLessThanOrEqual(input.length);

      expect(smartChunkStatusFor(input).length).toBe(8);
      const message = onProtobufChunk(pending, input);
      if (message) expect(message.data.length).toBeLessThanOrEqual(120 * (round + 1));
    }
  });
});
