// Firmware over the network instrument (transports D and E) and the firmware server client, on loopback.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { BOARD, FirmwareServer, makeFirmwareImage } from '../../../tools/sim/src/index';
import {
  downloadFirmware,
  fetchLatestFirmware,
  fetchLatestTarnFirmware,
  updateTarnFirmware,
  updateVexelFirmware,
} from '@/lib/firmware';
import { refreshDetectedVexels } from '@/lib/instrument/boards';
import { connectNetworkDevice } from '@/lib/instrument/network';
import { useStore } from '@/lib/store';
import { endNetworkInstrument, startNetworkPeer, until, useNodeWebSocket, type NetworkPeer } from '../network/peer';

const initialState = useStore.getState();
let peer: NetworkPeer | null = null;
let server: FirmwareServer | null = null;

beforeEach(() => {
  useNodeWebSocket();
  useStore.setState(initialState, true);
});
afterEach(async () => {
  await endNetworkInstrument();
  await peer?.close();
  await server?.close();
  peer = null;
  server = null;
  vi.unstubAllGlobals();
  vi.unstubAllEnvs();
});

async function firmwareServer() {
  server = new FirmwareServer();
  const port = await server.start();
  vi.stubEnv('VITE_SLUICE_FIRMWARE_URL', `http://127.0.0.1:${port}`);
  return server;
}

describe('the firmware server client', () => {
  it.each([
    ['plain', { version: '0.9.1', notes: 'fixes', pubDate: '2026-01-01' }],
    ['jsonp', { version: '0.9.1', notes: 'fixes', pubDate: '2026-01-01' }],
    ['noVersion', null],
    ['numberVersion', null],
    ['notJson', null],
    ['404', null],
    ['500', null],
  ] as const)('a %s descriptor reads %j', async (variant, release) => {
    const s = await firmwareServer();
    s.offer('tarn', { version: '0.9.1', notes: 'fixes', descriptor: variant });
    expect(await fetchLatestTarnFirmware()).toEqual(release);
    expect(s.requests.map((r) => r.path)).toEqual(['/firmwareUpdate/tarn.json']);
  });

  it('downloads the image of a version; a missing one is null, an empty one empty', async () => {
    const s = await firmwareServer();
    s.offer('vexel-soil', { version: '0.6.1', size: 3000 });
    expect(await downloadFirmware('vexel-soil', '0.6.1')).toEqual(makeFirmwareImage('vexel-soil', '0.6.1', 3000));
    expect(await downloadFirmware('vexel-soil', '0.6.2')).toBeNull();
    s.offer('vexel-soil', { version: '0.6.1', image: 'empty' });
    expect(await downloadFirmware('vexel-soil', '0.6.1')).toEqual(new Uint8Array(0));
  });

});

it.each([
  // what hangs, its bound, the request
  ['a descriptor', 15_000, () => fetchLatestFirmware('tarn'), { descriptor: 'hang' as const }],
  ['an image', 120_000, () => downloadFirmware('tarn', '0.9.1'), { image: 'hang' as const }],
])('%s that hangs counts as failed once its bound of %d ms is up', async (_what, boundMs, request, variant) => {
  const s = await firmwareServer();
  s.offer('tarn', { version: '0.9.1', ...variant });
  vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] });
  try {
    let answer: unknown = 'pending';
    void request().then((r) => (answer = r));
    await until(() => s.requests.length === 1);
    await vi.advanceTimersByTimeAsync(boundMs - 100);
    expect(answer).toBe('pending');
    await vi.advanceTimersByTimeAsync(200);
    await until(() => answer !== 'pending');
    expect(answer).toBeNull();
  } finally {
    vi.useRealTimers();
  }
});

describe('over the WebSocket', () => {
  it('D: 256 KiB in 26 chunks "ufc001 "…, the last of 6144 bytes, the install with 26 and the CRC; back on 0.9.1', async () => {
    peer = await startNetworkPeer({ firmware: '0.9.0', restartDelayMs: 100 });
    await connectNetworkDevice(peer.host);
    const image = makeFirmwareImage('tarn', '0.9.1', 256 * 1024);
    expect(await updateTarnFirmware(image)).toBe(true);
    expect(useStore.getState().fwUpdate).toEqual({ phase: 'done', progress: 1, error: null });
    const texts = peer.instrument.record.of('wsIn').map((e) => e.text ?? '');
    const chunks = texts.filter((t) => t.startsWith('ufc'));
    expect(chunks).toHaveLength(26);
    expect(chunks[0]!.startsWith('ufc001 ')).toBe(true);
    expect(chunks[25]!.startsWith('ufc026 ')).toBe(true);
    expect(atob(chunks[25]!.slice(7)).length).toBe(6144);
    const { crc32 } = await import('@/lib/firmware');
    expect(peer.requests().find((r) => r.c === 23)).toEqual({ c: 23, v: 26, r: crc32(image) });
    expect(peer.instrument.firmware.installs).toMatchObject([{ transport: 'D', version: '0.9.1', chunks: 26, ok: true }]);
    await until(() => useStore.getState().instrument?.fwVersion === '0.9.1', 10_000);
    expect(peer.instrument.record.protocolErrors()).toEqual([]);
  });

  it('E: a board in chunks of 180 from 0, confirmed by its new version', async () => {
    peer = await startNetworkPeer({ firmware: '0.9.0', boards: [{ type: BOARD.Multigas, version: '0.6.0' }] });
    peer.instrument.boardUpdateDelayMs = 200;
    await connectNetworkDevice(peer.host);
    await refreshDetectedVexels();
    expect(await updateVexelFirmware(BOARD.Multigas, makeFirmwareImage('vexel-multigas', '0.6.1', 1000))).toBe(true);
    const chunks = peer.instrument.record.of('wsIn').map((e) => e.text ?? '').filter((t) => t.startsWith('aufc'));
    expect(chunks.map((c) => c.split(' ')[0])).toEqual(['aufc0', 'aufc1', 'aufc2', 'aufc3', 'aufc4', 'aufc5']);
    expect(peer.requests().find((r) => r.c === 25)).toEqual({ c: 25, v: 6, t: 7, s: 180 });
    expect(peer.instrument.firmware.installs).toMatchObject([{ transport: 'E', target: 'vexel-multigas', ok: true }]);
    expect(peer.instrument.record.protocolErrors()).toEqual([]);
  });

  it.each([
    // firmware, chunks the index carries
    ['0.5.0', 99],
    ['0.5.1', 999],
  ])('D on %s: an image of more than %d chunks is refused at "start" with nothing sent', async (firmware, limit) => {
    peer = await startNetworkPeer({ firmware });
    await connectNetworkDevice(peer.host);
    const before = peer.requests().length;
    expect(await updateTarnFirmware(makeFirmwareImage('tarn', '0.9.1', limit * 10240 + 1))).toBe(false);
    expect(useStore.getState().fwUpdate).toMatchObject({ phase: 'error', error: 'start' });
    expect(peer.requests().slice(before)).toEqual([]);
    expect(peer.instrument.record.of('wsIn').some((e) => e.text?.startsWith('ufc'))).toBe(false);
  });

  it('D on 0.5.0: an image of exactly 99 chunks goes out, the last as "ufc99"', async () => {
    peer = await startNetworkPeer({ firmware: '0.5.0', restartDelayMs: 100 });
    await connectNetworkDevice(peer.host);
    expect(await updateTarnFirmware(makeFirmwareImage('tarn', '0.9.1', 99 * 10240))).toBe(true);
    const chunks = peer.instrument.record.of('wsIn').map((e) => e.text ?? '').filter((t) => t.startsWith('ufc'));
    expect(chunks.map((c) => c.slice(0, 6))).toEqual(Array.from({ length: 99 }, (_, i) => `ufc${String(i + 1).padStart(2, '0')} `));
    expect(peer.instrument.firmware.installs).toMatchObject([{ transport: 'D', chunks: 99, ok: true }]);
    expect(peer.instrument.record.protocolErrors()).toEqual([]);
  });

  it('a refused start ends in error at "start" with nothing else sent', async () => {
    peer = await startNetworkPeer({ firmware: '0.9.0' });
    await connectNetworkDevice(peer.host);
    peer.instrument.firmware.knobs.refuseStart = true;
    expect(await updateTarnFirmware(makeFirmwareImage('tarn', '0.9.1', 50_000))).toBe(false);
    expect(useStore.getState().fwUpdate).toMatchObject({ phase: 'error', error: 'start' });
    expect(peer.instrument.record.of('wsIn').some((e) => e.text?.startsWith('ufc'))).toBe(false);
  });
});
