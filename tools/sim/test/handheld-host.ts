// A small scripted host for the handheld's tests: it registers on the ML link, acknowledges what the handheld
// sends, runs the sync-ready prelude, starts a sync and answers the handheld's requests the way the host's
// download and upload flows do. Hooks let a test make it get things wrong.
import { readFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { flush, type ManualClock } from '../src/clock.js';
import { PROP } from '../src/gatt/database.js';
import { MSG, Reassembler, encodeMessage, responseBody, type GfdiMessage } from '../src/handheld/gfdi.js';
import { ML_SERVICE, mlUuid, type Handheld } from '../src/handheld/handheld.js';
import {
  Msg, SmartAssembler, chunkStatusFor, concat, decodeFields, field22, packedVarints, pbBytes, pbFixed32, pbFixed64,
  pbMessage, pbVarint, smartWrap, type Bytes,
} from '../src/handheld/proto.js';

const GFDI_FIXTURES = join(dirname(fileURLToPath(import.meta.url)), '../../../tests/fixtures/gfdi');
/** A shared GFDI fixture of tests/fixtures/gfdi. */
export function gfdiFixture<T = any>(name: 'session.json' | 'vectors.json'): T {
  return JSON.parse(readFileSync(join(GFDI_FIXTURES, name), 'utf8')) as T;
}
const SESSION = gfdiFixture('session.json');
const bytes = (h: string): Bytes => Uint8Array.from(Buffer.from(h, 'hex'));

const DEG = 8.381903171539307e-8;
export const APP_ID = bytes(gfdiFixture('vectors.json').appUuid);
/** The host's acknowledgement body of DEVICE_INFORMATION: the type, status 0, the application's 38 bytes. */
export const DEVICE_INFORMATION_ANSWER = bytes(SESSION.deviceInformationResponse.body).subarray(3);

export interface HostPoint { tMs: number | null; lat: number; lon: number; ele: number | null }

export interface PlanWaypoint { guid: string; name: string; lat: number; lon: number; ele?: number; createdS: number; modifiedS: number }
export interface Plan { collectionGuid: string; collectionName: string; nowS: number; waypoints: PlanWaypoint[] }

export interface HostHooks {
  /** The extra bytes of an acknowledgement (default: what the protocol asks). */
  ackExtra?(type: number, extra: Bytes): Bytes;
  /** Whether to acknowledge at all. */
  ack?(type: number): boolean;
  /** The request id an answer goes out under. */
  answerId?(id: number): number;
  /** The prelude's messages (default 5031, 5026, 5030 with their payloads). */
  prelude?: [number, Bytes][];
  /** The handle byte put before each GFDI piece (default the registered one). */
  handleByte?(handle: number): number;
  /** Bytes of a frame per write (default 19, after the handle). */
  pieceBytes?: number;
}

/** What the scripted host runs: the answers to the handheld's requests, and whether it reported the sync done. */
export interface Flow {
  handle(payload: Bytes): Bytes | null;
  readonly done: boolean;
}

/** A flow that gets one thing wrong: `fault` sees each request and the right answer, and answers instead. */
export class Faulty<F extends Flow> implements Flow {
  constructor(readonly inner: F, private readonly fault: (payload: Bytes, answer: Bytes | null) => Bytes | null) {}
  handle(payload: Bytes): Bytes | null { return this.fault(payload, this.inner.handle(payload)); }
  get done(): boolean { return this.inner.done; }
}

/** The host's download flow, as the track download describes it. */
export class DownloadFlow {
  points: HostPoint[] = [];
  lineIds: string[] = [];
  queue: Bytes[] = [];
  current: Bytes | null = null;
  skipped = 0;
  activeLines = 0;
  capabilities = 0;
  done = false;

  private item(id: Bytes, offset: number): Bytes { return concat(pbBytes(1, id), pbVarint(2, 2), pbVarint(3, offset)); }

  private startRead(): Bytes {
    let body = pbVarint(1, 0);
    if (!this.current && this.queue.length) {
      this.current = this.queue.shift()!;
      body = concat(body, pbBytes(2, this.item(this.current, 0)));
    }
    return body;
  }

  private accept(id: Bytes): void { this.lineIds.push(Buffer.from(id).toString('hex')); this.queue.push(id); }

  handle(payload: Bytes): Bytes | null {
    const fields = decodeFields(payload);
    const f = fields[0];
    if (!f) return null;
    const m = Msg.of(f.bytes);
    switch (f.field) {
      case 2: if (m) this.capabilities = m.num(7); return null;
      case 3: this.done = true; return null;
      case 24: case 32: {
        const list = m?.msg(1);
        for (const e of list?.all(1) ?? []) {
          const x = Msg.of(e.bytes)!;
          if (f.field === 24) {
            const id = x.bytes(1);
            if (id?.length !== 16 || x.num(3) !== 0) continue;
            if ([0, 2, 3].includes(x.num(2))) this.accept(id); else this.skipped++;
          } else {
            const id = x.bytes(3);
            if (x.num(1) === 0 && x.num(2) !== 0 && x.num(5) !== 0 && id?.length === 16) { this.accept(id); this.activeLines++; }
          }
        }
        return pbBytes(f.field + 1, this.startRead());
      }
      case 28: {
        if (!m) return pbBytes(29, pbVarint(1, 0));
        const data = Msg.of(m.bytes(2));
        const p = data?.msg(8);
        const pairs = p?.bytes(2);
        if (p && pairs) {
          const times = packedVarints(p.bytes(4) ?? new Uint8Array(0)).map(Number);
          const eb = p.bytes(3) ?? new Uint8Array(0);
          const ev = new DataView(eb.buffer, eb.byteOffset, eb.byteLength);
          const pv = new DataView(pairs.buffer, pairs.byteOffset, pairs.byteLength);
          for (let j = 0; 8 * j + 8 <= pairs.length; j++) {
            const la = pv.getInt32(8 * j, true);
            const lo = pv.getInt32(8 * j + 4, true);
            if (la === 0x7fffffff || lo === 0x7fffffff) continue;
            const e = 4 * j + 4 <= eb.length ? ev.getFloat32(4 * j, true) : NaN;
            this.points.push({ tMs: j < times.length ? times[j]! * 1000 : null, lat: la * DEG, lon: lo * DEG, ele: e < 1e25 ? e : null });
          }
        }
        let item: Bytes | null = null;
        if (m.num(1) === 1 && this.current) item = this.item(this.current, m.num(3));
        else {
          this.current = this.queue.shift() ?? null;
          if (this.current) item = this.item(this.current, 0);
        }
        return item ? pbBytes(29, pbBytes(1, item)) : pbBytes(29, new Uint8Array(0));
      }
      default: return pbBytes(f.field + 1, pbVarint(1, 0));
    }
  }
}

const id = (n: number, v: number | bigint) => pbMessage(n, pbVarint(1, v), pbVarint(2, 0));
const g = (hex: string) => Buffer.from(hex, 'hex');
function units(deg: number): Bytes {
  const u = Math.sign(deg) * Math.round(Math.abs(deg) / DEG);
  const b = new Uint8Array(4);
  new DataView(b.buffer).setInt32(0, Number(BigInt.asIntN(32, BigInt(u))), true);
  return b;
}

/** The host's upload flow, as the plan upload describes it. */
export class UploadFlow {
  served = new Set<string>();
  listKinds = new Set<number>();
  collListReqs = 0;
  nameServed = false;
  done = false;
  constructor(readonly plan: Plan) {}

  handle(payload: Bytes): Bytes | null {
    const f = decodeFields(payload)[0];
    if (!f) return null;
    const body = Msg.of(f.bytes);
    const p = this.plan;
    const W = p.waypoints;
    switch (f.field) {
      case 1: return pbMessage(2, pbVarint(1, 1), pbVarint(3, 2), pbBytes(4, APP_ID), pbVarint(5, 10));
      case 2: return null;
      case 3: this.done = this.served.size >= W.length; return null;
      case 4: {
        this.collListReqs++;
        const seen: string[] = [];
        const blobs: Bytes[] = [];
        const walk = (b: Bytes, d: number) => {
          if (d > 8) return;
          for (const x of decodeFields(b)) {
            if (x.wire !== 2) continue;
            if (x.bytes!.length === 16) blobs.push(x.bytes!);
            if (x.bytes!.length >= 2) walk(x.bytes!, d + 1);
          }
        };
        if (f.bytes) walk(f.bytes, 0);
        const list: Bytes[] = [];
        for (const b of blobs) {
          const h = Buffer.from(b).toString('hex');
          if (seen.includes(h)) continue;
          seen.push(h);
          list.push(pbMessage(1, pbBytes(1, b), id(2, 0), pbVarint(3, 0)));
        }
        if (!seen.includes(p.collectionGuid)) list.push(pbMessage(1, pbBytes(1, g(p.collectionGuid)), id(2, p.nowS), pbVarint(3, 0)));
        return pbMessage(5, pbVarint(1, 0), pbBytes(2, concat(...list)));
      }
      case 6: {
        const s = body?.msg(1);
        const which = s?.msg(1);
        const guid = Buffer.from(which?.bytes(1) ?? []).toString('hex');
        this.listKinds.add(which?.num(2) ?? 0);
        const offset = s?.num(2) ?? 0;
        const limit = s?.num(3) || 2;
        if (guid !== p.collectionGuid) return pbMessage(7, pbVarint(1, 0), pbMessage(2, pbBytes(1, g(p.collectionGuid))));
        if (offset === 0) this.nameServed = true;
        const page = W.slice(offset, Math.min(W.length, offset + limit));
        const more = offset + page.length < W.length;
        const refs = concat(...page.map((w) => pbMessage(1, pbBytes(1, g(w.guid)), id(2, w.modifiedS), pbVarint(3, 0), pbVarint(4, 0))));
        return pbMessage(7, pbVarint(1, more ? 1 : 0), pbMessage(2, pbBytes(1, g(p.collectionGuid)),
          ...(offset === 0 ? [pbMessage(2, id(1, p.nowS), pbBytes(2, Buffer.from(p.collectionName, 'utf8')))] : []), pbBytes(3, refs)),
        ...(more ? [pbVarint(3, offset + page.length)] : []));
      }
      case 10: return pbMessage(11, pbVarint(1, 0), pbMessage(2, pbMessage(1, pbBytes(1, g(p.collectionGuid)), pbVarint(2, 0), pbVarint(3, 1), id(4, p.nowS))));
      case 12: {
        const b = body?.msg(1)?.msg(1);
        const guid = Buffer.from(b?.bytes(1) ?? []).toString('hex');
        const part = b?.has(2) ? b.num(2) : 1;
        const w = W.find((x) => x.guid === guid);
        if (!w) return pbMessage(13, pbVarint(1, 0));
        if (part >= 2) return pbMessage(13, pbVarint(1, 0), pbMessage(2, pbBytes(1, g(guid)), pbMessage(3, id(1, w.createdS), pbBytes(2, new Uint8Array(0)))));
        const ele = new Uint8Array(4);
        new DataView(ele.buffer).setFloat32(0, w.ele ?? 0, true);
        const data = concat(id(1, w.createdS), pbFixed64(2, concat(units(w.lat), units(w.lon))), pbBytes(3, Buffer.from(w.name, 'utf8')),
          pbVarint(4, w.modifiedS), pbFixed32(5, ele), pbVarint(6, 8284), pbVarint(7, 0), pbVarint(8, 12), pbVarint(9, 1));
        this.served.add(guid);
        return pbMessage(13, pbVarint(1, 0), pbMessage(2, pbBytes(1, g(guid)), pbBytes(2, data)));
      }
      case 16: {
        const index = body?.num(3) ?? 0;
        if (index >= W.length) return pbMessage(17, pbVarint(1, 0));
        const w = W[index]!;
        const more = index + 1 < W.length;
        return pbMessage(17, pbVarint(1, more ? 1 : 0), pbMessage(2, pbMessage(1, pbBytes(1, g(w.guid)), pbVarint(2, 0), id(3, w.createdS), id(4, w.modifiedS), pbVarint(5, 1))),
          ...(more ? [pbVarint(3, index + 1)] : []));
      }
      case 18: return pbMessage(19, pbVarint(1, (body?.has(1) ? body.num(1) : 0) + 1), pbVarint(3, 1), pbVarint(4, 1), pbVarint(5, 1));
      default: return pbMessage(f.field + 1, pbVarint(1, 0));
    }
  }
}

export const CLOSE_ALL = bytes(SESSION.mlMessages.closeAll);
export const REGISTER = bytes(SESSION.mlMessages.register);
export const DEVICE_SETTINGS = Buffer.from('03060101070101080100', 'hex');
export const SYSTEM_EVENT = Uint8Array.of(8, 0);

/** The start-sync bodies of the shared session vectors. */
export const START_SYNC = {
  downloadFull: bytes(SESSION.startSync.downloadFull.body),
  downloadIncremental: bytes(SESSION.startSync.downloadIncremental.body),
  upload: bytes(SESSION.startSync.upload.body),
};

/** The host's side of one session with the handheld, over the model's GATT surface. */
export class ScriptedHost {
  handle: number | null = null;
  readonly received: GfdiMessage[] = [];
  /** Every acknowledgement the handheld sent, as [acknowledged type, extra bytes hex]. */
  readonly acks: [number, string][] = [];
  readonly writes: Bytes[] = [];
  /** FILE_TRANSFER_DATA_2 payloads, in arrival order. */
  readonly fileChunks: Bytes[] = [];
  /** Answers to download requests: [acknowledged type, status, size or null when the answer is a plain one]. */
  readonly downloadAnswers: [number, number, number | null][] = [];
  private recv = '';
  private sendChar = '';
  private reasm = new Reassembler();
  private smart = new SmartAssembler();
  private requestId = 1;
  private off: (() => void) | null = null;
  private chain: Promise<void> = Promise.resolve();

  constructor(readonly hh: Handheld, readonly clock: ManualClock, readonly flow: Flow | null, readonly hooks: HostHooks = {}) {}

  /** Connects, takes the lowest receive code whose send partner exists, switches its notifications on. */
  async open(): Promise<void> {
    await this.hh.connect();
    const ml = this.hh.database().find((s) => s.uuid === ML_SERVICE)!;
    const have = new Set(ml.characteristics.map((c) => c.uuid));
    for (let code = 0x2810; code <= 0x2814; code++) {
      if (have.has(mlUuid(code)) && have.has(mlUuid(code + 0x10))) { this.recv = mlUuid(code); this.sendChar = mlUuid(code + 0x10); break; }
    }
    if (!this.recv) throw new Error('Garmin ML characteristics not found');
    const send = ml.characteristics.find((c) => c.uuid === this.sendChar)!;
    if (!(send.properties & PROP.writeWithoutResponse)) throw new Error('send characteristic takes no write without response');
    this.off = this.hh.onNotify((_s, c, v) => { if (c === this.recv) this.notified(v); });
    await this.hh.setNotify(ML_SERVICE, this.recv, true);
  }

  close(): void { this.off?.(); this.hh.disconnect(); }

  async write(piece: Bytes): Promise<void> {
    this.writes.push(piece);
    await this.hh.write(ML_SERVICE, this.sendChar, piece, false);
  }

  async register(): Promise<void> {
    await this.write(CLOSE_ALL);
    await this.write(REGISTER);
    await this.settle();
  }

  /** Queues one message behind the ones before it, so the pieces of two messages never interleave. */
  send(type: number, payload: Bytes): Promise<void> {
    this.chain = this.chain.then(() => this.sendNow(type, payload));
    return this.chain;
  }

  private async sendNow(type: number, payload: Bytes): Promise<void> {
    const frame = encodeMessage(type, payload);
    const n = this.hooks.pieceBytes ?? 19;
    const h = this.hooks.handleByte ? this.hooks.handleByte(this.handle ?? 0) : this.handle!;
    for (let at = 0; at < frame.length; at += n) await this.write(concat(Uint8Array.of(h), frame.subarray(at, at + n)));
  }

  async prelude(): Promise<void> {
    for (const [t, p] of this.hooks.prelude ?? [[MSG.SUPPORTED_FILE_TYPES_REQUEST, new Uint8Array(0)], [MSG.DEVICE_SETTINGS, DEVICE_SETTINGS], [MSG.SYSTEM_EVENT, SYSTEM_EVENT]] as [number, Bytes][]) {
      await this.send(t, p);
    }
    await this.settle();
  }

  async startSync(body: Bytes): Promise<void> {
    await this.send(MSG.PROTOBUF_REQUEST, smartWrap(this.requestId++, body));
    await this.settle();
  }

  /** The whole road: open, register, prelude, start sync, then let the exchange run to its end. */
  async run(body: Bytes): Promise<void> {
    await this.open();
    await this.register();
    await this.prelude();
    await this.startSync(body);
    await this.until(() => this.flow?.done ?? true);
  }

  /** Lets the exchange run: promise jobs settle, the clock moves a little so timers of the peer can fire. */
  async settle(ms = 10): Promise<void> {
    for (let i = 0; i < 50; i++) await flush();
    await this.clock.advance(ms);
  }

  /** Runs the exchange until `done` holds, for at most `maxMs` of clock time (in 10 ms steps). */
  async until(done: () => boolean, maxMs = 60_000): Promise<boolean> {
    for (let t = 0; t <= maxMs; t += 10) {
      if (done()) return true;
      await this.settle(10);
    }
    return done();
  }

  private notified(v: Bytes): void {
    if (v.length === 0) return;
    if (v[0] === 0) {
      if (v.length >= 15 && v[1] === 1 && v[12] === 0 && this.handle === null) this.handle = v[13]!;
      return;
    }
    if (v[0] !== this.handle) return;
    for (const m of this.reasm.push(v.subarray(1))) this.message(m);
  }

  private ack(type: number, extra: Bytes = new Uint8Array(0)): void {
    if (this.hooks.ack && !this.hooks.ack(type)) return;
    void this.send(MSG.RESPONSE, responseBody(type, this.hooks.ackExtra ? this.hooks.ackExtra(type, extra) : extra));
  }

  private message(m: GfdiMessage): void {
    this.received.push(m);
    if (!m.crcOk) return;
    if (m.type === MSG.RESPONSE) {
      const acked = m.payload[0]! | (m.payload[1]! << 8);
      this.acks.push([acked, Buffer.from(m.payload.subarray(3)).toString('hex')]);
      if (acked === MSG.DOWNLOAD_REQUEST) {
        this.downloadAnswers.push([acked, m.payload[2]!, m.payload.length >= 8 ? new DataView(m.payload.buffer, m.payload.byteOffset).getUint32(4, true) : null]);
      }
      return;
    }
    if (m.type === MSG.FILE_TRANSFER_DATA_2) {
      this.fileChunks.push(m.payload);
      this.ack(m.type, Uint8Array.of(m.payload[0] ?? 0, 0));
      return;
    }
    if (m.type === MSG.DEVICE_INFORMATION) { this.ack(m.type, DEVICE_INFORMATION_ANSWER); return; }
    if (m.type !== MSG.PROTOBUF_REQUEST && m.type !== MSG.PROTOBUF_RESPONSE) { this.ack(m.type); return; }
    this.ack(m.type, chunkStatusFor(m.payload));
    const done = this.smart.push(m.payload);
    if (!done || !this.flow) return;
    for (const body of field22(done.data)) {
      const answer = this.flow.handle(body);
      if (answer) {
        const rid = this.hooks.answerId ? this.hooks.answerId(done.requestId) : done.requestId;
        void this.send(MSG.PROTOBUF_RESPONSE, smartWrap(rid, pbBytes(22, answer)));
      }
    }
  }
}
