import { describe, expect, it } from 'vitest';
import {
  APP_UUID,
  buildStartSync,
  onProtobufChunk,
  smartChunkStatus,
  smartChunkStatusFor,
  smartField22Payloads,
  SYNC_CAPABILITIES_COLLECTION,
  SYNC_CAPABILITY_ACTIVE_LINES,
  SYNC_CAPABILITY_DESCRIPTORS,
  SYNC_TYPE_FULL,
  SYNC_TYPE_INCREMENTAL,
  wrapSmartMessage,
  type PendingSmartMessage,
} from '@/lib/gfdi/smartMessage';
import { hex, toHex, vectors, type Json } from './vectors';

describe('smart packets', () => {
  it.each(vectors.smartWrap as Json[])('wraps request $requestId', (c) => {
    expect(toHex(wrapSmartMessage(c.requestId, hex(c.payload)))).toBe(c.packet);
  });

  it.each(vectors.smartChunkStatus as Json[])('chunk status of $requestId at $offset', (c) => {
    expect(toHex(smartChunkStatus(c.requestId, c.offset))).toBe(c.hex);
  });

  it.each(vectors.smartChunkStatusForPacket as Json[])('acknowledges $name', (c) => {
    expect(toHex(smartChunkStatusFor(hex(c.packet)))).toBe(c.hex);
  });
});

describe('onProtobufChunk', () => {
  it.each(vectors.smartAssembly as Json[])('$name', (c) => {
    const pending = new Map<number, PendingSmartMessage>();
    for (const p of c.packets as Json[]) {
      const message = onProtobufChunk(pending, hex(p.hex));
      expect(message && { requestId: message.requestId, data: toHex(message.data) }).toEqual(p.message);
    }
  });

  it('forgets a message once it completes and reads packets at their own offset', () => {
    const pending = new Map<number, PendingSmartMessage>();
    const backing = hex('ee' + '0100' + '00000000' + '04000000' + '02000000' + '1111');
    expect(onProtobufChunk(pending, backing.subarray(1))).toBeNull();
    expect(pending.get(1)?.total).toBe(4);
    const done = onProtobufChunk(pending, hex('0100' + '02000000' + '04000000' + '02000000' + '2222'));
    expect(done && toHex(done.data)).toBe('11112222');
    expect(pending.size).toBe(0);
  });

  it('completes a wrapped payload in one packet', () => {
    const body = buildStartSync();
    const message = onProtobufChunk(new Map(), wrapSmartMessage(42, body));
    expect(message?.requestId).toBe(42);
    expect(toHex(message!.data)).toBe(toHex(body));
  });
});

describe('field 22 and the start-sync body', () => {
  it.each(vectors.field22 as Json[])('$name', (c) => {
    expect(smartField22Payloads(hex(c.data)).map(toHex)).toEqual(c.payloads);
  });

  it.each(vectors.startSync as Json[])('$name', (c) => {
    const body = buildStartSync(c.syncType, c.capabilities, c.descriptors);
    expect(toHex(body)).toBe(c.hex);
    if (c.wrappedId1) expect(toHex(wrapSmartMessage(1, body))).toBe(c.wrappedId1);
  });

  it('uses the named constants the flows pass', () => {
    const [download, incremental, plan] = vectors.startSync as Json[];
    expect(toHex(buildStartSync())).toBe(download.hex);
    expect(toHex(buildStartSync(SYNC_TYPE_FULL, SYNC_CAPABILITY_ACTIVE_LINES))).toBe(download.hex);
    expect(toHex(buildStartSync(SYNC_TYPE_INCREMENTAL))).toBe(incremental.hex);
    expect(toHex(buildStartSync(SYNC_TYPE_FULL, SYNC_CAPABILITIES_COLLECTION, SYNC_CAPABILITY_DESCRIPTORS))).toBe(plan.hex);
    expect(toHex(APP_UUID)).toBe(vectors.appUuid);
  });
});
