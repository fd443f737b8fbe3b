// The network instrument: a WebSocket server on loopback speaking JSON requests and replies by command code,
// pushes of sensor mode, debug lines and values, and binary value frames, over the same instrument model.
import { createServer, type IncomingMessage, type Server } from 'node:http';
import type { Duplex } from 'node:stream';
import { WebSocketServer, type WebSocket } from 'ws';
import { sleep } from '../clock.js';
import { fromBase64Strict, toBase64, versionGte } from '../codec/bytes.js';
import { encodeBinaryFrame } from '../codec/records.js';
import { BOARD_CONFIG, BOARD_CONFIG_NUMBER, boardConfigSize, boardVersionWord } from '../instrument/boards.js';
import { applyConfigJson, configToJson, isConfigSave } from '../instrument/config.js';
import type { Instrument, InstrumentEvent } from '../instrument/instrument.js';
import { MODE } from '../instrument/modes.js';
import { BOARD_FIRMWARE_NAME } from '../firmware/image.js';

export const WS = {
  DeviceName: 1, SetTime: 10, GetFirmwareVersion: 11, OperatingMode: 12, SystemStatus: 15, NextCycle: 16,
  RequestBatteryStatus: 17, FormatSd: 18, StartFwUpdate: 21, FwChunk: 22, InstallFwUpdate: 23, GetDimensions: 24,
  StartVexelFwUpdate: 25, InstallVexelFwUpdate: 26,
  ManualSampling: 30, OpenChamber: 33, CloseChamber: 34, Reset: 40, ResetToBootloader: 41, DeviceId: 42,
  Config: 43, ScanSensors: 70, SendUnsentData: 74, VexelVersion: 75, VexelGetConfig: 76, VexelSetConfig: 77,
  SensorMonitor: 78,
} as const;

type Req = Record<string, unknown> & { c: number };
type Reply = Record<string, unknown> & { a: number; r: boolean };

export interface NetworkServerOptions {
  /** Port to listen on; 0 picks a free one. */
  port: number;
  /** Always a loopback address. */
  host?: '127.0.0.1' | '::1';
}

export class NetworkInstrumentServer {
  private http: Server | null = null;
  private wss = new WebSocketServer({ noServer: true });
  private sockets = new Set<WebSocket>();
  private stalled = new Set<Duplex>();
  private password: string;
  private stopEvents: () => void;

  constructor(readonly instrument: Instrument, private opts: NetworkServerOptions) {
    this.password = instrument.profile.wsPassword;
    this.stopEvents = instrument.onEvent((e) => this.onInstrumentEvent(e));
  }

  get record() { return this.instrument.record; }
  get faults() { return this.instrument.faults; }

  /** Starts listening; answers the port. */
  start(): Promise<number> {
    const host = this.opts.host ?? '127.0.0.1';
    this.http = createServer((_req, res) => { res.writeHead(426).end(); });
    this.http.on('upgrade', (req: IncomingMessage, socket: Duplex, head: Buffer) => this.upgrade(req, socket, head));
    return new Promise((resolve, reject) => {
      this.http!.once('error', reject);
      this.http!.listen(this.opts.port, host, () => {
        const a = this.http!.address();
        resolve(typeof a === 'object' && a ? a.port : this.opts.port);
      });
    });
  }

  async close(): Promise<void> {
    this.stopEvents();
    for (const s of this.sockets) s.terminate();
    for (const s of this.stalled) s.destroy();
    this.sockets.clear();
    this.stalled.clear();
    await new Promise<void>((r) => this.wss.close(() => r()));
    if (this.http) {
      this.http.closeAllConnections();
      await new Promise<void>((r) => this.http!.close(() => r()));
    }
  }

  /** Closes every open socket from the instrument's side (as a network drop would). */
  dropAll(): void { for (const s of this.sockets) s.terminate(); }

  private upgrade(req: IncomingMessage, socket: Duplex, head: Buffer): void {
    socket.on('error', () => {});
    if (this.instrument.advertisement() === null) {
      this.record.add({ kind: 'wsRefused', text: 'restarting' });
      socket.end('HTTP/1.1 503 Service Unavailable\r\nConnection: close\r\n\r\n');
      socket.destroy();
      return;
    }
    if (this.faults.stalledHandshake) {
      this.record.add({ kind: 'wsRefused', text: 'stalled handshake' });
      this.stalled.add(socket);
      socket.on('close', () => this.stalled.delete(socket));
      return;
    }
    this.wss.handleUpgrade(req, socket, head, (ws) => this.accept(ws));
  }

  private accept(ws: WebSocket): void {
    this.sockets.add(ws);
    this.record.add({ kind: 'wsOpen' });
    ws.on('close', () => { this.sockets.delete(ws); this.record.add({ kind: 'wsClose' }); });
    ws.on('error', () => {});
    ws.on('message', (data, isBinary) => {
      const buf = Buffer.isBuffer(data) ? data : Array.isArray(data) ? Buffer.concat(data) : Buffer.from(data);
      if (isBinary) { this.record.add({ kind: 'wsIn', bytes: new Uint8Array(buf) }); return; }
      const text = buf.toString('utf8');
      this.record.add({ kind: 'wsIn', text });
      if (this.faults.silent) return;
      // Firmware chunks come as raw text ("ufc007 …", "aufc7 …"), answered under FwChunk.
      const chunk = this.instrument.firmware.wsChunk(text, { threeDigits: versionGte(this.instrument.fw, '0.5.1') });
      if (chunk) {
        if (chunk.ack) void this.answerFirmware(ws, { a: WS.FwChunk, r: chunk.ok });
        return;
      }
      let req: unknown;
      try { req = JSON.parse(text); } catch { this.instrument.protocolError(`request that is not JSON: ${text.slice(0, 40)}`); return; }
      if (typeof req !== 'object' || req === null || typeof (req as Req).c !== 'number') {
        this.instrument.protocolError(`request without a command code: ${text.slice(0, 40)}`);
        return;
      }
      void this.answer(ws, req as Req);
    });
  }

  private sendText(ws: WebSocket, text: string): void {
    if (this.faults.silent || ws.readyState !== ws.OPEN) return;
    this.record.add({ kind: 'wsOut', text });
    ws.send(text);
  }

  private broadcastText(obj: unknown): void { for (const s of this.sockets) this.sendText(s, JSON.stringify(obj)); }

  private onInstrumentEvent(e: InstrumentEvent): void {
    switch (e.type) {
      // The network link's codes are the mode table's on every firmware: 10 is the start of an acquisition,
      // never a running one (only the Bluetooth LE characteristic of older firmware reports that as 10).
      case 'mode': this.broadcastText({ u: 'cs', v: MODE[e.mode] }); return;
      case 'debug': this.broadcastText({ u: 'dm', v: e.line }); return;
      case 'values': {
        const vals = e.values.filter(([id]) => id.startsWith('53'));
        if (this.instrument.profile.wsValues === 'json') {
          for (const [u, v] of vals) this.broadcastText({ u, v });
          return;
        }
        const frame = encodeBinaryFrame(vals);
        for (const s of this.sockets) {
          if (this.faults.silent || s.readyState !== s.OPEN) continue;
          this.record.add({ kind: 'wsOut', bytes: frame });
          s.send(frame);
        }
        return;
      }
      case 'offAir': for (const s of this.sockets) s.close(1012, 'restart'); return;
      case 'onAir': return;
    }
  }

  private async answer(ws: WebSocket, req: Req): Promise<void> {
    const reply = this.handle(req);
    if (!reply) return;
    const f = this.faults.take('ws', { code: req.c });
    if (f?.delayMs) await sleep(this.instrument.clock, f.delayMs);
    if (f?.drop) return;
    if (f?.refuse) { reply.r = false; delete reply.v; }
    if (f?.wrongCode !== undefined) reply.a = f.wrongCode;
    let text = JSON.stringify(reply);
    if (f?.short !== undefined) text = text.slice(0, f.short);
    this.sendText(ws, text);
    if (f?.duplicate) this.sendText(ws, text);
    reply.after?.();
  }

  /** A firmware reply, after the firmware receiver's acknowledgement delay. */
  private async answerFirmware(ws: WebSocket, reply: Reply, after?: () => void): Promise<void> {
    const delay = this.instrument.firmware.knobs.ackDelayMs ?? 0;
    if (delay > 0) await sleep(this.instrument.clock, delay);
    this.sendText(ws, JSON.stringify(reply));
    after?.();
  }

  /** The firmware requests of transports D (the instrument) and E (its boards). */
  private firmware(req: Req): (Reply & { after?: () => void }) | null {
    const ins = this.instrument;
    const port = ins.firmware;
    const answer = (ok: boolean): Reply => ({ a: req.c, r: ok });
    switch (req.c) {
      case WS.StartFwUpdate:
        return answer(port.wsStart('D', 'tarn', null));
      case WS.StartVexelFwUpdate: {
        const type = req.t;
        const target = typeof type === 'number' && ins.profile.boards.some((b) => b.type === type) ? BOARD_FIRMWARE_NAME[type] : undefined;
        if (!target || typeof req.v !== 'number' || req.s !== 180) {
          ins.protocolError(`StartVexelFwUpdate with ${JSON.stringify(req)}`);
          return answer(false);
        }
        return answer(port.wsStart('E', target, req.v));
      }
      case WS.InstallFwUpdate:
      case WS.InstallVexelFwUpdate: {
        const ok = port.wsInstall(req.c === WS.InstallFwUpdate ? 'D' : 'E', req.v, req.r);
        if (ok && port.knobs.withholdInstallAck) {
          port.wsInstalled();
          return null;
        }
        return { ...answer(ok), after: ok ? () => port.wsInstalled() : undefined };
      }
      default:
        return null;
    }
  }

  /** The reply to one request, or null for requests that get none. */
  private handle(req: Req): (Reply & { after?: () => void }) | null {
    const ins = this.instrument;
    const fw = ins.fw;
    const ok = (v?: unknown): Reply => (v === undefined ? { a: req.c, r: true } : { a: req.c, r: true, v });
    const no = (): Reply => ({ a: req.c, r: false });
    switch (req.c) {
      case WS.DeviceName: return ok(ins.profile.name ?? 'TARN');
      case WS.GetFirmwareVersion: return ok(fw);
      case WS.OperatingMode: return ok(ins.committed.v);
      case WS.SystemStatus: return ok(MODE[ins.mode]);
      case WS.NextCycle: {
        const n = ins.nextCycleStart();
        return ok(ins.profile.wsNextCycleAsPair ? [Math.floor(n / 65536), n % 65536] : n);
      }
      case WS.SetTime: {
        const v = req.v;
        if (!Array.isArray(v) || v.length !== 2 || !v.every((x) => Number.isInteger(x))) {
          ins.protocolError(`SetTime with ${JSON.stringify(v)}`);
          return null;
        }
        const sec = (v[0] as number) * 65536 + (v[1] as number);
        this.record.add({ kind: 'clock', written: sec * 1000, modelTime: ins.modelTime() });
        return null;
      }
      case WS.RequestBatteryStatus: {
        const bat = ins.readings().find(([id]) => id === '53a2')?.[1] ?? 12.4;
        this.broadcastText({ u: '53a2', v: bat });
        return null;
      }
      case WS.GetDimensions:
        return ok(ins.streams().map((s) => ({ u: s.id, n: s.name ?? s.id, un: s.unit ?? '', ui: s.label ?? '', v: typeof s.kind === 'number' ? s.kind : 0 })));
      case WS.ManualSampling: {
        if (req.v === true) {
          const i = Number(req.i), s = Number(req.s);
          const gss = versionGte(fw, '0.6.36') ? { filter: Number(req.f), setZero: req.sz === true, zeroFallback: Number(req.z) } : undefined;
          return ins.startManual(i, s, gss) ? ok() : no();
        }
        if (req.v === false) { ins.stopManual(); return ok(); }
        ins.protocolError(`ManualSampling with v ${JSON.stringify(req.v)}`);
        return no();
      }
      case WS.OpenChamber: ins.chamberOpen = true; return ok();
      case WS.CloseChamber: ins.chamberOpen = false; return ok();
      case WS.FormatSd: case WS.SendUnsentData: return ok();
      case WS.ScanSensors: ins.scanSensors(); return ok();
      case WS.SensorMonitor: return ins.toggleMonitor() ? ok() : no();
      case WS.Reset: case WS.ResetToBootloader: {
        const boot = req.c === WS.ResetToBootloader;
        if (!versionGte(fw, '0.7.3')) { ins.restart(boot); return null; }
        return { ...ok(), after: () => ins.restart(boot) };
      }
      case WS.DeviceId: {
        if (typeof req.v !== 'number' || !Number.isInteger(req.v) || req.v < 0 || req.v > 0xffffffff) {
          ins.protocolError(`DeviceId with ${JSON.stringify(req.v)}`);
          return no();
        }
        ins.instrumentId = req.v;
        return versionGte(fw, '0.7.5') ? ok() : null;
      }
      case WS.Config: return this.config(req);
      case WS.StartFwUpdate: case WS.StartVexelFwUpdate: case WS.InstallFwUpdate: case WS.InstallVexelFwUpdate:
        return this.firmware(req);
      case WS.VexelVersion: {
        const b = versionGte(fw, '0.7.0') ? ins.profile.boards.find((x) => x.type === req.p) : undefined;
        return b ? ok(boardVersionWord(b.version, b.versionTop)) : no();
      }
      case WS.VexelGetConfig: {
        const type = req.p as number;
        const cfg = versionGte(fw, '0.7.1') && BOARD_CONFIG[type] && req.v === BOARD_CONFIG_NUMBER ? ins.boardConfigs.get(type) : undefined;
        return cfg ? ok(toBase64(cfg)) : no();
      }
      case WS.VexelSetConfig: {
        const type = req.p as number;
        if (!versionGte(fw, '0.7.1') || !ins.boardConfigs.has(type) || req.v !== BOARD_CONFIG_NUMBER || typeof req.d !== 'string') return no();
        let bytes: Uint8Array;
        try { bytes = fromBase64Strict(req.d); } catch { ins.protocolError('VexelSetConfig with bad base64'); return no(); }
        if (bytes.length !== boardConfigSize(type)) { ins.protocolError(`VexelSetConfig of ${bytes.length} bytes for board ${type}`); return no(); }
        ins.boardConfigs.set(type, bytes);
        return ok();
      }
      default:
        ins.protocolError(`WebSocket command ${req.c} not handled by this instrument`);
        return no();
    }
  }

  private config(req: Req): (Reply & { after?: () => void }) | null {
    const ins = this.instrument;
    if (this.password && req.p !== this.password) return { a: req.c, r: false };
    if (!isConfigSave(req)) return { a: req.c, r: true, ...configToJson(ins.committed, ins.fw) };
    const bad = applyConfigJson(ins.pending, req);
    if (bad.length) {
      ins.protocolError(`Config save with ill-typed keys ${bad.join(', ')}`);
      return { a: req.c, r: false };
    }
    if (req.rp === true) this.password = '';
    else if (typeof req.np === 'string' && req.np !== '') this.password = req.np;
    return { a: req.c, r: true, after: () => ins.commit() };
  }
}
