import { describe, expect, it } from 'vitest';
import { protobufItemMessage, startReadBody } from '@/lib/gfdi';
import { hex, toHex, vectors, type Json } from './vectors';

describe('read requests', () => {
  it.each(vectors.itemMessage as Json[])('item message at offset $offset', (c) => {
    expect(toHex(protobufItemMessage(hex(c.id), c.offset))).toBe(c.hex);
  });

  it('the start of a read takes the next queued item once, and never restarts the current one', () => {
    const id = hex(vectors.startReadBody.id);
    const state = { queue: [id], current: null as Uint8Array | null };
    expect(toHex(startReadBody(state))).toBe(vectors.startReadBody.withNext);
    expect(state).toEqual({ queue: [], current: id });
    state.queue.push(hex('ff'.repeat(16)));
    expect(toHex(startReadBody(state))).toBe(vectors.startReadBody.withoutNext);
    expect(state.queue).toHaveLength(1);
    expect(toHex(startReadBody({ queue: [], current: null }))).toBe(vectors.startReadBody.withoutNext);
  });
});
