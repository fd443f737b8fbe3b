import { afterEach, describe, expect, it } from 'vitest';
import { WebSocket } from 'ws';
import { Instrument, NetworkInstrumentServer, SystemClock, WS, makeProfile, type InstrumentProfile } from '../src/index.js';

const open: (() => Promise<void>)[] = [];
afterEach(async () => { while (open.length) await open.pop()!(); });

/** A client of the network instrument with bounded waits. */
async function session(over: Partial<InstrumentProfile> = {}) {
  const clock = new SystemClock();
  const ins = new Instrument(makeProfile({ firmware: '0.7.3', liveIntervalMs: 100, restartDelayMs: 400, ...over }), clock,
    { linkDropDelayMs: 20, startDelayMs: 50 });
  const server = new NetworkInstrumentServer(ins, { port: 0 });
  const port = await server.start();
  const url = `ws://127.0.0.1:${port}`;
  const clients: WebSocket[] = [];
  open.push(async () => { for (const c of clients) c.terminate(); await server.close(); ins.shutdown(); });
  const connect = () => new Promise<{ ws: WebSocket; inbox: (string | Buffer)[] }>((resolve, reject) => {
    const ws = new WebSocket(url, { handshakeTimeout: 1000 });
    clients.push(ws);
    const inbox: (string | Buffer)[] = [];
    ws.on('message', (d, bin) => inbox.push(bin ? (d as Buffer) : d.toString()));
    ws.once('open', () => resolve({ ws, inbox }));
    ws.once('error', reject);
  });
  const { ws, inbox } = await connect();
  const until = async <T>(pick: () => T | undefined, ms = 2000): Promise<T> => {
    const end = Date.now() + ms;
    for (;;) {
      const v = pick();
      if (v !== undefined) return v;
      if (Date.now() > end) throw new Error('timed out');
      await new Promise((r) => setTimeout(r, 10));
    }
  };
  const json = () => inbox.filter((m): m is string => typeof m === 'string').map((m) => JSON.parse(m));
  const request = async (req: Record<string, unknown>, ms = 1000) => {
    const before = json().length;
    ws.send(JSON.stringify(req));
    return until(() => json().slice(before).find((m) => m.a !== undefined), ms);
  };
  return { ins, server, ws, inbox, json, request, until, connect, url };
}

describe('network instrument session', () => {
  it('answers the connection requests, starts and stops a manual acquisition with binary frames', async () => {
    const s = await session();
    expect(await s.request({ c: WS.GetFirmwareVersion })).toEqual({ a: 11, r: true, v: '0.7.3' });
    expect(await s.request({ c: WS.DeviceName })).toEqual({ a: 1, r: true, v: 'TARN-0042' });
    expect(await s.request({ c: WS.OperatingMode })).toEqual({ a: 12, r: true, v: 0 });
    expect(await s.request({ c: WS.SystemStatus })).toEqual({ a: 15, r: true, v: 1 });
    const dims = await s.request({ c: WS.GetDimensions });
    expect(dims.v).toContainEqual({ u: '53a4', n: 'CO2 sensor', un: 'PPM', ui: 'CO2', v: 1 });
    const config = await s.request({ c: WS.Config });
    expect(config).toMatchObject({ a: 43, r: true, v0: 15, v8: 'P-01', kc: [1, 1, 1, 1] });
    expect(config.gss).toEqual({ f: 64, s: true, z: 417 });
    s.ws.send(JSON.stringify({ c: WS.SetTime, v: [26162, 12345] }));
    await s.until(() => s.ins.record.of('clock')[0]);
    expect(s.ins.record.of('clock')[0]!.written).toBe((26162 * 65536 + 12345) * 1000);

    expect(await s.request({ c: WS.ManualSampling, v: true, s: 700, i: 100, f: 64, sz: true, z: 417 })).toEqual({ a: 30, r: true });
    await s.until(() => (s.json().some((m) => m.u === 'cs' && m.v === 4) ? true : undefined));
    const frame = await s.until(() => s.inbox.find((m): m is Buffer => Buffer.isBuffer(m)));
    expect(frame.length % 5).toBe(0);
    expect(frame.length / 5).toBe(s.ins.streams().length);
    expect(frame[0]).toBe(0xa1);
    expect(frame.readFloatLE(1)).toBeCloseTo(0.7, 5);
    expect(s.ins.acquisitions[0]).toMatchObject({ intervalMs: 100, mfcSetpoint: 700, gss: { filter: 64, setZero: true, zeroFallback: 417 } });
    expect(await s.request({ c: WS.ManualSampling, v: false })).toEqual({ a: 30, r: true });
    expect(s.json().filter((m) => m.u === 'cs').map((m) => m.v)).toEqual([10, 4, 1]);
    expect(s.ins.record.protocolErrors()).toEqual([]);
  });

  it('pushReadings sends one frame of every stream at once, outside the sampling interval', async () => {
    const s = await session();
    expect(await s.request({ c: WS.ManualSampling, v: true, s: 800, i: 60_000, f: 64, sz: true, z: 417 })).toEqual({ a: 30, r: true });
    await s.until(() => (s.json().some((m) => m.u === 'cs' && m.v === 4) ? true : undefined));
    for (let i = 0; i < 3; i++) s.ins.pushReadings();
    const frames = await s.until(() => {
      const f = s.inbox.filter((m): m is Buffer => Buffer.isBuffer(m));
      return f.length === 3 ? f : undefined;
    });
    expect(frames.map((f) => f.length)).toEqual([5, 5, 5].map((n) => n * s.ins.streams().length));
    expect([...frames[0]!].filter((_, k) => k % 5 === 0)).toEqual(s.ins.streams().map((x) => parseInt(x.id.slice(2), 16)));
    expect(s.ins.record.protocolErrors()).toEqual([]);
  });

  it('pushes values as JSON when the profile says so, and debug lines of a sensor scan', async () => {
    const s = await session({ wsValues: 'json', sensorScan: [{ name: 'CO2 sensor', found: true }] });
    expect(await s.request({ c: WS.ScanSensors })).toEqual({ a: 70, r: true });
    await s.until(() => (s.json().some((m) => m.u === 'dm' && m.v === 'Found 1 sensors') ? true : undefined));
    expect(await s.request({ c: WS.SensorMonitor })).toEqual({ a: 78, r: true });
    const push = await s.until(() => s.json().find((m) => m.u === '53a4'));
    expect(typeof push.v).toBe('number');
  });

  it('gates the configuration with its password and restarts after a save', async () => {
    const s = await session({ wsPassword: 'open-sesame-1' });
    expect(await s.request({ c: WS.Config })).toEqual({ a: 43, r: false });
    expect(await s.request({ c: WS.Config, p: 'wrong' })).toEqual({ a: 43, r: false });
    expect(await s.request({ c: WS.Config, p: 'open-sesame-1' })).toMatchObject({ a: 43, r: true, v2: 60 });
    expect(await s.request({ c: WS.Config, p: 'open-sesame-1', v2: 90, kc: 1.5 })).toEqual({ a: 43, r: true });
    await s.until(() => (s.ws.readyState === s.ws.CLOSED ? true : undefined));
    await expect(s.connect()).rejects.toThrow(/503/);
    await new Promise((r) => setTimeout(r, 500));
    const again = await s.connect();
    expect(again.ws.readyState).toBe(again.ws.OPEN);
    expect(s.ins.committed).toMatchObject({ v2: 90, kc: [1.5, 1.5, 1.5, 1.5] });
  });

  it.each([['0.7.2', false], ['0.7.3', true]] as const)('Reset on %s is acknowledged: %s', async (fw, ack) => {
    const s = await session({ firmware: fw });
    s.ws.send(JSON.stringify({ c: WS.Reset }));
    await s.until(() => (s.ws.readyState === s.ws.CLOSED ? true : undefined));
    expect(s.json().some((m) => m.a === 40)).toBe(ack);
  });

  it('NextCycle of a fixed instrument, as a number or as two 16-bit halves', async () => {
    const s = await session({ operatingMode: 1, wsNextCycleAsPair: true });
    const r = await s.request({ c: WS.NextCycle });
    expect(r.v[0] * 65536 + r.v[1]).toBe(s.ins.nextCycleStart());
    expect(s.ins.nextCycleStart()).toBeGreaterThan(0);
  });
});

describe('network fault knobs', () => {
  it('drop gives no reply, wrong code names another, refuse answers r false, duplicate twice', async () => {
    const s = await session();
    s.server.faults.add({ op: 'ws', code: 11, drop: true, times: 1 });
    await expect(s.request({ c: WS.GetFirmwareVersion }, 300)).rejects.toThrow('timed out');
    s.server.faults.add({ op: 'ws', code: 11, wrongCode: 12, times: 1 });
    expect(await s.request({ c: WS.GetFirmwareVersion })).toMatchObject({ a: 12 });
    s.server.faults.add({ op: 'ws', code: 11, refuse: true, times: 1 });
    expect(await s.request({ c: WS.GetFirmwareVersion })).toEqual({ a: 11, r: false });
    s.server.faults.add({ op: 'ws', code: 11, duplicate: true, times: 1 });
    const before = s.json().length;
    await s.request({ c: WS.GetFirmwareVersion });
    await s.until(() => (s.json().length - before === 2 ? true : undefined));
  });

  it('a silent instrument answers nothing; a stalled handshake never opens', async () => {
    const s = await session();
    s.server.faults.silent = true;
    await expect(s.request({ c: WS.SystemStatus }, 300)).rejects.toThrow('timed out');
    expect(s.ins.record.wsIn()).toContainEqual({ c: 15 });
    s.server.faults.stalledHandshake = true;
    await expect(s.connect()).rejects.toThrow(/timed out/i);
  });

  it('records malformed requests as protocol errors and ignores them', async () => {
    const s = await session();
    s.ws.send('not json');
    s.ws.send(JSON.stringify({ x: 1 }));
    expect(await s.request({ c: 99 })).toEqual({ a: 99, r: false });
    expect(s.ins.record.protocolErrors()).toHaveLength(3);
  });
});
