// Firmware uploads of 256 KiB per transport, the peer acknowledging at once: A (the instrument), B (the
// Cuvelo) and C (a board) over the in-process host, D and E over a WebSocket on loopback. Each figure is the
// median of 5 uploads, as time and KiB/s; the reconnection after each install is not timed.
import { afterAll, bench, describe } from 'vitest';
import { WebSocket } from 'ws';
import { FakeHost, Instrument, makeFirmwareImage, NetworkInstrumentServer, namedProfile, SystemClock } from '../../tools/sim/src/index';

const SIZE = 256 * 1024;
const RUNS = 5;
const times: Record<string, number[]> = {};
const chunks: Record<string, number> = {};
const median = (xs: number[]) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)]!;

async function untilTrue(check: () => boolean, ms = 20_000) {
  const end = performance.now() + ms;
  while (!check()) {
    if (performance.now() > end) throw new Error('the instrument did not come back');
    await new Promise((r) => setTimeout(r, 5));
  }
}

// One host for every Bluetooth peer: the interface's manager listens to the first host it meets.
const clock = new SystemClock();
const peers = {
  A: new Instrument(namedProfile('tarn-0.9.0', { restartDelayMs: 10, address: 'C4:5B:BE:12:03:01' }), clock, { linkDropDelayMs: 1 }),
  B: new Instrument(namedProfile('cuvelo-0.9.0', { restartDelayMs: 10, address: 'C4:5B:BE:12:03:02' }), clock, { linkDropDelayMs: 1 }),
  A16: new Instrument(namedProfile('tarn-0.8.9', { restartDelayMs: 10, address: 'C4:5B:BE:12:03:04' }), clock, { linkDropDelayMs: 1 }),
  C: new Instrument(
    namedProfile('tarn-0.9.0', { address: 'C4:5B:BE:12:03:03', boards: [{ type: 4, version: '0.6.0' }] }),
    clock,
    { linkDropDelayMs: 1 },
  ),
};
peers.C.boardUpdateDelayMs = 1;
let host: FakeHost | null = null;

async function bleRig(which: keyof typeof peers) {
  host ??= new FakeHost(Object.values(peers), clock);
  window.__SLUICE_INTERNALS__ = host.internals();
  const ins = peers[which];
  const ble = await import('@/lib/instrument/ble');
  const store = await import('@/lib/store');
  const fw = await import('@/lib/firmware');
  const connect = async () => {
    if (!store.useStore.getState().instrument) await ble.connectBleDevice(ins.address, ins.profile.name ?? 'x', -58).catch(() => undefined);
    await untilTrue(() => store.useStore.getState().instrument !== null);
  };
  await connect();
  let restarts = 0;
  /** After an install: the instrument restarted and the link is up again (the reconnect or a new connect). */
  const back = async () => {
    restarts++;
    await untilTrue(() => ins.restarts.length >= restarts && ins.advertisement() !== null);
    await untilTrue(() => ins.isConnected() && store.useStore.getState().instrument !== null);
  };
  const close = async () => {
    const reconnect = await import('@/lib/reconnect');
    reconnect.abortReconnect('instrument');
    await ble.disconnectBleDevice(ins.address).catch(() => undefined);
    ins.shutdown();
  };
  return { ins, fw, connect, back, store, close };
}

/** Five uploads, each timed from the transport's start to the install's acknowledgement. */
async function timed(name: string, upload: () => Promise<{ ok: boolean }>, between: () => Promise<void>) {
  for (let run = 0; run < RUNS; run++) {
    const t0 = performance.now();
    const outcome = await upload();
    const ms = performance.now() - t0;
    if (!outcome.ok) throw new Error(`${name}: the upload failed (${JSON.stringify(outcome)})`);
    (times[name] ??= []).push(ms);
    await between();
  }
}

// One bench pass holds the five uploads; the figures are printed at the end.
const opts = { iterations: 1, warmupIterations: 0, time: 0, warmupTime: 0 };

describe('firmware upload of 256 KiB', () => {
  bench(
    'A: the instrument, 234-byte chunks',
    async () => {
      const r = await bleRig('A');
      const image = makeFirmwareImage('tarn', '0.9.0', SIZE);
      let t = await r.fw.bleTarnFwTransport(r.ins.address, r.ins.fw);
      chunks.A = Math.ceil(SIZE / t.chunkSize);
      await timed('A', () => r.fw.runFwUpdate(image, t, () => undefined), async () => {
        t.close();
        await r.back();
        t = await r.fw.bleTarnFwTransport(r.ins.address, r.ins.fw);
      });
      await r.close();
    },
    opts,
  );

  bench(
    'A: the instrument on 0.8.9, 16-byte chunks',
    async () => {
      const r = await bleRig('A16');
      const image = makeFirmwareImage('tarn', '0.8.9', SIZE);
      let t = await r.fw.bleTarnFwTransport(r.ins.address, r.ins.fw);
      chunks['A at 16 bytes'] = Math.ceil(SIZE / t.chunkSize);
      await timed('A at 16 bytes', () => r.fw.runFwUpdate(image, t, () => undefined), async () => {
        t.close();
        await r.back();
        t = await r.fw.bleTarnFwTransport(r.ins.address, r.ins.fw);
      });
      t.close();
      await r.close();
    },
    opts,
  );

  bench(
    'B: the Cuvelo, actions on 0x5431',
    async () => {
      const r = await bleRig('B');
      const image = makeFirmwareImage('cuvelo', '0.9.0', SIZE);
      let t = await r.fw.bleCuveloFwTransport(r.ins.address);
      chunks.B = Math.ceil(SIZE / t.chunkSize);
      await timed('B', () => r.fw.runFwUpdate(image, t, () => undefined), async () => {
        t.close();
        await r.back();
        t = await r.fw.bleCuveloFwTransport(r.ins.address);
      });
      await r.close();
    },
    opts,
  );

  bench(
    'C: a board through the instrument, base64 chunks',
    async () => {
      const r = await bleRig('C');
      const image = makeFirmwareImage('vexel-soil', '0.6.1', SIZE);
      const t = await r.fw.bleVexelFwTransport(r.ins.address, 4, r.ins.fw);
      chunks.C = Math.ceil(SIZE / t.chunkSize);
      await timed('C', () => r.fw.runFwUpdate(image, t, () => undefined), async () => undefined);
      t.close();
      await r.close();
    },
    opts,
  );

  for (const transport of ['D', 'E'] as const) {
    bench(
      `${transport}: over the WebSocket on loopback`,
      async () => {
        (globalThis as { WebSocket: unknown }).WebSocket = WebSocket;
        const ins = new Instrument(namedProfile('tarn-0.9.0', { restartDelayMs: 10, boards: [{ type: 7, version: '0.6.0' }] }), new SystemClock(), {
          linkDropDelayMs: 1,
        });
        ins.boardUpdateDelayMs = 1;
        const server = new NetworkInstrumentServer(ins, { port: 0 });
        const port = await server.start();
        const net = await import('@/lib/instrument/network');
        const store = await import('@/lib/store');
        const fw = await import('@/lib/firmware');
        await net.connectNetworkDevice(`127.0.0.1:${port}`);
        const image = transport === 'D' ? makeFirmwareImage('tarn', '0.9.0', SIZE) : makeFirmwareImage('vexel-multigas', '0.6.1', SIZE);
        const t = transport === 'D' ? fw.wsTarnFwTransport(ins.fw) : fw.wsVexelFwTransport(7);
        chunks[transport] = Math.ceil(SIZE / t.chunkSize);
        await timed(transport, () => fw.runFwUpdate(image, t, () => undefined), async () => {
          if (transport === 'E') return;
          await untilTrue(() => store.useStore.getState().instrument === null);
          await untilTrue(() => store.useStore.getState().instrument !== null);
        });
        await net.disconnectNetworkDevice();
        await server.close();
        ins.shutdown();
      },
      opts,
    );
  }
});

afterAll(() => {
  host?.close();
  for (const [name, xs] of Object.entries(times)) {
    const ms = median(xs);
    console.log(
      `firmware ${name}: ${chunks[name]} chunks, median of ${xs.length} uploads ${ms.toFixed(0)} ms, ` +
        `${(SIZE / 1024 / (ms / 1000)).toFixed(0)} KiB/s, ${(ms / chunks[name]!).toFixed(3)} ms a chunk`,
    );
  }
});
