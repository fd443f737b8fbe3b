import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { WebSocketServer } from 'ws';
import { WsLink } from '@/lib/instrument/network/socket';
import { WsCommand } from '@/lib/instrument/network';
import { startNetworkPeer, useNodeWebSocket, type NetworkPeer } from './peer';

let peer: NetworkPeer;
let link: WsLink | null = null;

beforeEach(async () => {
  useNodeWebSocket();
  peer = await startNetworkPeer();
});

afterEach(async () => {
  link?.close();
  link = null;
  await peer.close();
  vi.unstubAllGlobals();
});

describe('the socket and its waiters', () => {
  it('a reply for the code ends the wait; a refusal answers null to request and the reply to exchange', async () => {
    link = await WsLink.open(peer.url);
    expect(await link.request({ c: WsCommand.GetFirmwareVersion })).toEqual({ a: 11, r: true, v: '0.7.3' });
    peer.instrument.faults.add({ op: 'ws', code: WsCommand.DeviceName, refuse: true, times: 2 });
    expect(await link.request({ c: WsCommand.DeviceName })).toBeNull();
    expect(await link.exchange({ c: WsCommand.DeviceName })).toEqual({ a: 1, r: false });
  });

  it('a reply that names another code does not end the wait', async () => {
    link = await WsLink.open(peer.url);
    peer.instrument.faults.add({ op: 'ws', code: WsCommand.DeviceName, wrongCode: 99, times: 1 });
    expect(await link.request({ c: WsCommand.DeviceName }, 300)).toBeNull();
  });

  it("a waiter's time-out removes only its own waiter, never the newer one for the same code", async () => {
    link = await WsLink.open(peer.url);
    // Both requests are answered 300 ms late; the first gives up at 100 ms, the second waits long enough.
    peer.instrument.faults.add({ op: 'ws', code: WsCommand.DeviceName, delayMs: 300 });
    const first = link.request({ c: WsCommand.DeviceName }, 100);
    await new Promise((r) => setTimeout(r, 30));
    const second = link.request({ c: WsCommand.DeviceName }, 3000);
    expect(await first).toBeNull();
    const started = performance.now();
    expect(await second).toEqual({ a: 1, r: true, v: 'TARN-0042' });
    expect(performance.now() - started).toBeLessThan(1000);
  });

  it('a raw-text request waits under FwChunk and succeeds only on r exactly true', async () => {
    // A small server of its own: the instrument peer carries no firmware transfer.
    const server = new WebSocketServer({ port: 0, host: '127.0.0.1' });
    await new Promise((r) => server.once('listening', r));
    // The first chunk is answered with a truthy r that is not true; the second first with another code.
    const answers = [['{"a":22,"r":1}'], ['{"a":21,"r":true}', '{"a":22,"r":true}']];
    server.on('connection', (ws) => ws.on('message', () => (answers.shift() ?? []).forEach((a) => ws.send(a))));
    try {
      const port = (server.address() as { port: number }).port;
      link = await WsLink.open(`ws://127.0.0.1:${port}`);
      expect(await link.requestRaw('chunk-1', 200)).toBe(false);
      expect(await link.requestRaw('chunk-2', 2000)).toBe(true);
    } finally {
      link?.close();
      await new Promise((r) => server.close(r));
    }
  });

  it('closing the socket ends every wait with null at once and never calls onClose', async () => {
    link = await WsLink.open(peer.url);
    const onClose = vi.fn();
    link.onClose = onClose;
    peer.instrument.faults.add({ op: 'ws', drop: true });
    const waits = [link.request({ c: WsCommand.DeviceName }), link.request({ c: WsCommand.Config })];
    link.close();
    expect(await Promise.all(waits)).toEqual([null, null]);
    expect(onClose).not.toHaveBeenCalled();
    expect(await link.request({ c: WsCommand.DeviceName })).toBeNull();
    expect(link.send({ c: WsCommand.SetTime, v: [0, 0] })).toBe(false);
  });

  it('the peer closing calls onClose once and ends the waits', async () => {
    link = await WsLink.open(peer.url);
    const onClose = vi.fn();
    link.onClose = onClose;
    peer.instrument.faults.add({ op: 'ws', drop: true });
    const wait = link.request({ c: WsCommand.DeviceName });
    peer.server.dropAll();
    expect(await wait).toBeNull();
    expect(onClose).toHaveBeenCalledTimes(1);
    expect(link.isOpen).toBe(false);
  });

  it('opening fails with "Cannot connect to" and the URL when nothing listens or the signal aborts', async () => {
    const closed = await startNetworkPeer();
    const url = closed.url;
    await closed.close();
    await expect(WsLink.open(url)).rejects.toThrow(`Cannot connect to ${url}`);

    peer.instrument.faults.stalledHandshake = true;
    const abort = new AbortController();
    const opening = WsLink.open(peer.url, abort.signal);
    setTimeout(() => abort.abort(), 50);
    await expect(opening).rejects.toThrow(`Cannot connect to ${peer.url}`);
    await expect(WsLink.open(peer.url, abort.signal)).rejects.toThrow(`Cannot connect to ${peer.url}`);
  });
});
