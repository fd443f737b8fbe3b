// A Garmin handheld on Bluetooth LE: the ML service with its notify/write pair, ML registration, the GFDI
// link (acknowledging every message and checking every acknowledgement it gets), and the sync the host starts:
// a track download or a plan upload, led by the handheld one smart request at a time. What the host gets
// wrong is kept in `errors`; knobs make the handheld misbehave the ways a real one can.
import type { Clock, TimerId } from '../clock.js';
import { hex } from '../codec/bytes.js';
import { PROP, type Advertisement } from '../gatt/database.js';
import { SimPeripheral, type CharHandler } from '../gatt/peripheral.js';
import {
  DIRECTORY_INDEX, DOWNLOAD_REQUEST_TAIL, MANIFEST_INDEX, activityFiles, directory, fileChunks, manifest, type HandheldFile,
} from './files.js';
import { makeLines, runDownload, servedOrder, type Line } from './download.js';
import { SessionEnded, type FlowLink } from './flow.js';
import { MSG, Reassembler, encodeMessage, responseBody, u16le, type GfdiMessage } from './gfdi.js';
import { runUpload, type OwnCollection, type Stored } from './upload.js';
import { makePoints, trackPointOf, type PointInput, type TrackPoint } from './points.js';
import {
  Msg, SmartAssembler, chunkStatus, chunkStatusFor, concat, field22, pbBytes, smartPacket, type Bytes,
} from './proto.js';

export const ML_SERVICE = '6a4e2800-667b-11e3-949a-0800200c9a66';
/** The ML characteristic of a 16-bit code (receive codes 0x2810…; the send partner is the code + 0x10). */
export const mlUuid = (code: number): string => `6a4e${code.toString(16).padStart(4, '0')}-667b-11e3-949a-0800200c9a66`;

/** Bytes of one write and one notification: the handle and 19 bytes of a frame. */
export const PIECE = 20;

/** A frame cut into notifications: the handle, then up to 19 bytes of the frame. */
export function pieces(frame: Bytes, handle: number): Bytes[] {
  const out: Bytes[] = [];
  for (let at = 0; at < frame.length; at += PIECE - 1) out.push(concat(Uint8Array.of(handle), frame.subarray(at, at + PIECE - 1)));
  return out;
}

/** What the host must send in the sync-ready prelude, in this order. */
export const PRELUDE: { type: number; payload: string }[] = [
  { type: MSG.SUPPORTED_FILE_TYPES_REQUEST, payload: '' },
  { type: MSG.DEVICE_SETTINGS, payload: '03060101070101080100' },
  { type: MSG.SYSTEM_EVENT, payload: '0800' },
];

/** The application's device information, the extra bytes of its acknowledgement of DEVICE_INFORMATION. */
export const HOST_DEVICE_INFORMATION = '9600ffffffffffff632bffff08506978656c20386106476f6f676c6508506978656c20386101';

export interface HandheldKnobs {
  /** How the handheld answers ML registration: at once, never, with a refusal, or after `lateMs`. */
  registration: 'answer' | 'none' | 'refused' | 'late';
  lateMs: number;
  /** Says nothing more (no request, no acknowledgement) from this request of the sync on (1 = the first); once,
   *  in the first sync that reaches the step, like the two below. */
  silentAtStep: number | null;
  /** Drops the link instead of sending this request. */
  dropAtStep: number | null;
  /** Sends this request first with a wrong CRC (the host must ignore that copy), then again correctly. */
  badCrcAtStep: number | null;
  /** Writes every type word in compact form (bit 15 and a sequence number). */
  compact: boolean;
  /** Cuts every smart request into chunks of this many bytes (null: one chunk). */
  chunkSize: number | null;
  /** Sends the first chunk of every cut request twice. */
  repeatChunk: boolean;
  /** A request of this number goes out before the listing (download) or after the first request (upload). */
  unknownRequest: number | null;
  /** How long the handheld waits for an answer it needs before it gives up on the sync, ms. */
  answerTimeoutMs: number;
  /** Answers a download request with the file's size (false: a plain acknowledgement). */
  fileSize: boolean;
  /** Bytes of a file's zlib stream per FILE_TRANSFER_DATA_2 chunk. */
  fileChunkSize: number;
}

export const DEFAULT_KNOBS: HandheldKnobs = {
  registration: 'answer', lateMs: 3000, silentAtStep: null, dropAtStep: null, badCrcAtStep: null, compact: false,
  chunkSize: null, repeatChunk: false, unknownRequest: null, answerTimeoutMs: 30_000, fileSize: true, fileChunkSize: 512,
};

/** The collection a handheld keeps of its own. */
export const DEFAULT_COLLECTION: OwnCollection = { guid: '5a0e11ec7f3b4c2d9e8f60718293a4b5', name: 'Saved' };

export interface HandheldOptions {
  address?: string;
  name?: string;
  rssi?: number;
  /** The recorded points: a count of generated ones, or a list. */
  points?: number | PointInput[];
  pointsPerPage?: number;
  /** How many recorded tracks the points are cut into. */
  tracks?: number;
  /** How many of the last points belong to the track being recorded. */
  activePoints?: number;
  /** Routes listed beside the tracks (no points; a host skips them). */
  routes?: number;
  capabilities?: number;
  /** The handheld's own waypoint collections (16-byte GUIDs as hex). */
  collections?: OwnCollection[];
  /** The list kind the handheld names when it asks for a collection's content. */
  listKind?: number;
  /** The page size it asks for (0: the host's own). */
  pageLimit?: number;
  /** The GFDI handle the handheld gives at registration. */
  handle?: number;
  /** How many FIT activities its points are cut into for the file service (1). */
  activities?: number;
  /** Receive codes of the ML pairs it offers (0x2810 by default). */
  codes?: number[];
  /** Leaves out the send partner of every pair. */
  missingPartner?: boolean;
  knobs?: Partial<HandheldKnobs>;
}

/** A start-sync request as the handheld read it. */
export interface SyncStart {
  syncType: number;
  capabilities: number;
  descriptors: number[];
  client: string;
  flow: 'download' | 'upload';
}

interface ExpectedAck { type: number; extra: Bytes; what: string; then?: () => void }
interface Waiter { requestId: number; what: string; resolve(m: Msg): void; reject(e: Error): void; timer: TimerId }

/** The state of one connection; a new one starts at every connect. */
class Session {
  registered = false;
  announced = false;
  lateTimer: TimerId | null = null;
  readonly reassembler = new Reassembler();
  readonly smart = new SmartAssembler();
  readonly acks: ExpectedAck[] = [];
  prelude = 0;
  synced = false;
  nextRequestId = 1;
  waiter: Waiter | null = null;
  step = 0;
  seq = 0;
  silent = false;
  ended = false;
  /** The receive code whose send partner the host writes to. */
  code: number;
  constructor(code: number) { this.code = code; }
}

const nameOf = (type: number): string => Object.entries(MSG).find(([, n]) => n === type)?.[0] ?? String(type);

export class Handheld extends SimPeripheral {
  readonly name: string;
  readonly rssi: number;
  readonly knobs: HandheldKnobs;
  readonly handle: number;
  readonly lines: Line[];
  readonly syncs: SyncStart[] = [];
  private readonly codes: number[];
  private readonly missingPartner: boolean;
  private readonly o: Required<Pick<HandheldOptions, 'pointsPerPage' | 'capabilities' | 'listKind' | 'pageLimit'>>;
  private readonly own: OwnCollection[];
  private readonly activityCount: number;
  private files: HandheldFile[] | null = null;
  private readonly fired = new Set<string>();
  /** What the last upload left on the handheld: the waypoints it read and the collections it listed. */
  readonly stored: Stored;
  private s: Session;

  constructor(clock: Clock, opts: HandheldOptions = {}) {
    super(opts.address ?? 'C4:5B:BE:12:03:80', clock);
    this.name = opts.name ?? 'eTrex SE';
    this.rssi = opts.rssi ?? -50;
    for (const k of Object.keys(opts.knobs ?? {})) if (!(k in DEFAULT_KNOBS)) throw new Error(`unknown handheld knob ${k}`);
    this.knobs = { ...DEFAULT_KNOBS, ...opts.knobs };
    this.handle = opts.handle ?? 33;
    this.codes = opts.codes ?? [0x2810];
    this.missingPartner = opts.missingPartner ?? false;
    this.o = {
      pointsPerPage: opts.pointsPerPage ?? 200, capabilities: opts.capabilities ?? 7, listKind: opts.listKind ?? 1,
      pageLimit: opts.pageLimit ?? 0,
    };
    this.own = opts.collections ?? [DEFAULT_COLLECTION];
    this.activityCount = opts.activities ?? 1;
    this.stored = { waypoints: [], collections: this.own.map((c) => ({ guid: c.guid.toLowerCase(), name: c.name, timeS: 0, waypoints: [] })) };
    this.lines = makeLines(makePoints(opts.points ?? 100), opts.tracks ?? 1, opts.activePoints ?? 0, opts.routes ?? 0);
    this.s = new Session(this.codes[0]!);
    this.rebuild();
  }

  /** The track points the handheld serves, as a host that reads every line decodes them, in that order. */
  points(): TrackPoint[] { return servedOrder(this.lines).map(trackPointOf); }

  /** What the host got wrong, as texts (expect []). */
  get errors(): string[] { return this.record.protocolErrors(); }

  /** Acknowledgements still due from the host. */
  pendingAcks(): string[] { return this.s.acks.map((a) => a.what); }

  protected override uuidOf(id: string): string { return mlUuid(parseInt(id, 16)); }

  protected currentAdvertisement(): Advertisement {
    return { name: this.name, rssi: this.rssi, services: [ML_SERVICE] };
  }

  protected buildHandlers(): CharHandler[] {
    const id = (c: number) => c.toString(16).padStart(4, '0');
    return this.codes.flatMap((code) => [
      { id: id(code), service: '2800', properties: PROP.notify },
      ...(this.missingPartner ? [] : [{
        id: id(code + 0x10), service: '2800', properties: PROP.writeWithoutResponse,
        write: (value: Uint8Array) => { this.take(code, value); },
      }]),
    ]);
  }

  protected override onConnected(): void { this.newSession(); }
  protected override onDisconnected(): void { this.newSession(); }

  private newSession(): void {
    const old = this.s;
    old.ended = true;
    if (old.lateTimer !== null) this.clock.clearTimeout(old.lateTimer);
    if (old.waiter) { this.clock.clearTimeout(old.waiter.timer); old.waiter.reject(new SessionEnded()); }
    this.s = new Session(this.codes[0]!);
  }

  // ---- what the host writes ------------------------------------------------------------------------

  private take(code: number, value: Uint8Array): void {
    const s = this.s;
    if (value.length > PIECE) this.protocolError(`write of ${value.length} bytes, more than ${PIECE}`);
    if (value.length === 0) { this.protocolError('empty write'); return; }
    if (value[0] === 0) { this.management(code, value); return; }
    if (!s.registered || value[0] !== this.handle) {
      this.protocolError(`write with handle ${value[0]} ${s.registered ? `instead of ${this.handle}` : 'before registration'}`);
      return;
    }
    if (code !== s.code) this.protocolError(`GFDI write on pair ${code.toString(16)}, registered on ${s.code.toString(16)}`);
    for (const m of s.reassembler.push(value.subarray(1))) this.message(m);
  }

  private management(code: number, v: Uint8Array): void {
    const s = this.s;
    const kind = v[1];
    if (v.length !== 13 || (kind !== 0 && kind !== 5)) {
      this.protocolError(`management message ${hex(v)} is no 13-byte REGISTER or CLOSE_ALL`);
      return;
    }
    const service = u16le(v, 10);
    if (hex(v.subarray(2, 10)) !== '0200000000000000') this.protocolError(`management message with client id ${hex(v.subarray(2, 10))}`);
    if (service !== (kind === 0 ? 1 : 0) || v[12] !== 0) this.protocolError(`management message ${hex(v)} names service ${service}`);
    if (kind === 5) { s.registered = false; return; }
    s.code = code;
    const k = this.knobs.registration;
    if (k === 'none') return;
    if (k === 'refused') { this.registerResponse(v, 1); return; }
    if (k === 'late' && !s.announced) {
      if (s.lateTimer === null) s.lateTimer = this.clock.setTimeout(() => { s.lateTimer = null; if (!s.ended) this.registerResponse(v, 0); }, this.knobs.lateMs);
      return;
    }
    this.registerResponse(v, 0);
  }

  private registerResponse(request: Uint8Array, status: number): void {
    const s = this.s;
    const r = new Uint8Array(15);
    r.set(request.subarray(0, 12));
    r[1] = 1;
    r[12] = status;
    r[13] = this.handle;
    this.notify(s.code.toString(16).padStart(4, '0'), r);
    if (status !== 0) return;
    s.registered = true;
    if (s.announced) return;
    s.announced = true;
    this.send(MSG.DEVICE_INFORMATION, this.deviceInformation(), new Uint8Array(Buffer.from(HOST_DEVICE_INFORMATION, 'hex')));
    this.send(MSG.CONFIGURATION, Uint8Array.of(0x0f, 0x20, 0x00, 0x00));
  }

  /** The handheld's own device information: protocol and software versions, ids, packet size, then its texts. */
  private deviceInformation(): Bytes {
    const head = new Uint8Array(12);
    const v = new DataView(head.buffer);
    v.setUint16(0, 150, true);
    v.setUint16(2, 0x0e5c, true);
    v.setUint32(4, 0x0c0ffee5, true);
    v.setUint16(8, 460, true);
    v.setUint16(10, 0x0400, true);
    const texts = [this.name, 'Garmin', this.name].map((t) => { const b = Buffer.from(t, 'utf8'); return concat(Uint8Array.of(b.length), b); });
    return concat(head, ...texts);
  }

  private message(m: GfdiMessage): void {
    const s = this.s;
    if (!m.crcOk) { this.protocolError(`${nameOf(m.type)} with a bad CRC`); return; }
    switch (m.type) {
      case MSG.RESPONSE: this.acknowledged(m.payload); return;
      case MSG.PROTOBUF_REQUEST:
      case MSG.PROTOBUF_RESPONSE: {
        this.ack(m.type, chunkStatusFor(m.payload));
        const done = s.smart.push(m.payload);
        if (done) this.smartMessage(m.type, done.requestId, done.data);
        return;
      }
      case MSG.DOWNLOAD_REQUEST: this.serveFile(m.payload); return;
      case MSG.SUPPORTED_FILE_TYPES_REQUEST:
      case MSG.DEVICE_SETTINGS:
      case MSG.SYSTEM_EVENT: {
        const want = PRELUDE[s.prelude];
        if (s.synced || !want || want.type !== m.type) {
          this.protocolError(`${nameOf(m.type)} out of the prelude's order (${s.synced ? 'after the start of the sync' : `expected ${want ? nameOf(want.type) : 'no more'}`})`);
        } else {
          if (hex(m.payload) !== want.payload) this.protocolError(`${nameOf(m.type)} with payload ${hex(m.payload)}, not ${want.payload || 'empty'}`);
          s.prelude++;
        }
        this.ack(m.type);
        return;
      }
      default: this.ack(m.type);
    }
  }

  private acknowledged(p: Uint8Array): void {
    const acks = this.s.acks;
    const type = u16le(p, 0);
    const extra = p.subarray(3);
    if (p.length < 3) { this.protocolError(`RESPONSE of ${p.length} bytes`); return; }
    if (p[2] !== 0) this.protocolError(`acknowledgement of ${nameOf(type)} with status ${p[2]}`);
    let i = acks.findIndex((a) => a.type === type && hex(a.extra) === hex(extra));
    if (i < 0) {
      i = acks.findIndex((a) => a.type === type);
      if (i < 0) { this.protocolError(`acknowledgement of ${nameOf(type)} (${hex(extra)}), which nothing awaits`); return; }
      this.protocolError(`acknowledgement of ${acks[i]!.what} with extra bytes ${hex(extra) || 'none'}, expected ${hex(acks[i]!.extra) || 'none'}`);
    }
    for (const missed of acks.splice(0, i)) this.protocolError(`no acknowledgement of ${missed.what}`);
    acks.shift()!.then?.();
  }

  /** The recorded activities (FIT files of the served points), the directory and the manifest, by index. */
  fileAt(index: number): HandheldFile | null {
    this.files ??= activityFiles(servedOrder(this.lines), this.activityCount);
    if (index === DIRECTORY_INDEX) return { index, fitType: 0, flags: 0, stamp: 0, data: directory(this.files) };
    if (index === MANIFEST_INDEX) return { index, fitType: 0, flags: 0, stamp: 0, data: manifest(this.name) };
    return this.files.find((f) => f.index === index) ?? null;
  }

  /** A download request: the answer (with the file's size, or a plain one), then the chunks, each sent once the
   *  one before it is acknowledged. An unknown file is refused with status 1. */
  private serveFile(p: Uint8Array): void {
    if (p.length !== 14 || hex(p.subarray(2)) !== DOWNLOAD_REQUEST_TAIL) this.protocolError(`download request ${hex(p)} is not a file index and ${DOWNLOAD_REQUEST_TAIL}`);
    const file = this.fileAt(u16le(p, 0));
    if (!file) { this.send(MSG.RESPONSE, responseBody(MSG.DOWNLOAD_REQUEST, undefined, 1), 'none'); return; }
    const size = new Uint8Array(5);
    new DataView(size.buffer).setUint32(1, file.data.length, true);
    this.send(MSG.RESPONSE, responseBody(MSG.DOWNLOAD_REQUEST, this.knobs.fileSize ? size : undefined), 'none');
    const chunks = fileChunks(file.data, this.knobs.fileChunkSize);
    const s = this.s;
    const next = (i: number): void => {
      const c = chunks[i];
      if (!c || s.ended) return;
      this.send(MSG.FILE_TRANSFER_DATA_2, c, Uint8Array.of(c[0]!, 0), () => next(i + 1));
    };
    next(0);
  }

  private smartMessage(type: number, requestId: number, data: Bytes): void {
    const s = this.s;
    const bodies = field22(data);
    if (type === MSG.PROTOBUF_REQUEST) { this.syncStart(bodies); return; }
    const w = s.waiter;
    if (!w) { this.protocolError(`answer under request id ${requestId}, while no request awaits one`); return; }
    if (requestId !== w.requestId) { this.protocolError(`answer under request id ${requestId}, awaited for ${w.what}`); return; }
    if (bodies.length !== 1) this.protocolError(`answer to ${w.what} with ${bodies.length} fields 22`);
    s.waiter = null;
    this.clock.clearTimeout(w.timer);
    w.resolve(new Msg(bodies[0] ?? new Uint8Array(0)));
  }

  private syncStart(bodies: Bytes[]): void {
    const s = this.s;
    const start = bodies.length === 1 ? new Msg(bodies[0]!).msg(1) : null;
    if (!start) { this.protocolError(`start-sync request with ${bodies.length} fields 22 and no field 1`); return; }
    if (s.prelude < PRELUDE.length) this.protocolError(`start sync before the sync-ready prelude (${s.prelude} of ${PRELUDE.length} messages)`);
    if (s.synced) { this.protocolError('a second start-sync request'); return; }
    s.synced = true;
    const client = start.bytes(3);
    if (start.num(2) !== 2) this.protocolError(`start sync with field 2 = ${start.num(2)}, not 2`);
    if (!client || client.length !== 16) this.protocolError(`start sync with a client id of ${client?.length ?? 0} bytes, not 16`);
    const descriptors = start.all(5).map((f) => Msg.of(f.bytes)?.num(1) ?? -1);
    const sync: SyncStart = {
      syncType: start.num(1), capabilities: start.num(4), descriptors,
      client: client ? Buffer.from(client).toString('latin1') : '', flow: descriptors.length ? 'upload' : 'download',
    };
    this.syncs.push(sync);
    const link = this.linkFor(s);
    const run = sync.flow === 'download'
      ? runDownload(link, this.lines, { capabilities: this.o.capabilities, pointsPerPage: this.o.pointsPerPage, unknownRequest: this.knobs.unknownRequest })
      : runUpload(link, {
        capabilities: this.o.capabilities, own: this.own, listKind: this.o.listKind, pageLimit: this.o.pageLimit,
        unknownRequest: this.knobs.unknownRequest, maxItems: 100_000,
      }, this.stored);
    run.catch((e: unknown) => { if (!(e instanceof SessionEnded)) this.protocolError(`flow: ${(e as Error).message}`); });
  }


  // ---- what the handheld sends ---------------------------------------------------------------------

  private linkFor(s: Session): FlowLink {
    return {
      error: (text) => { if (!s.ended) this.protocolError(text); },
      ask: async (body, answered) => {
        if (s.ended) throw new SessionEnded();
        const step = ++s.step;
        if (this.stepKnob('dropAtStep', step)) { this.dropLink(); throw new SessionEnded(); }
        if (this.stepKnob('silentAtStep', step)) { s.silent = true; throw new SessionEnded(); }
        const requestId = s.nextRequestId;
        s.nextRequestId = (s.nextRequestId + 1) & 0xffff;
        const what = `request ${new Msg(body).fields[0]?.field ?? '?'} (id ${requestId})`;
        const answer = answered ? this.awaitAnswer(s, requestId, what) : null;
        const data = pbBytes(22, body);
        const size = this.knobs.chunkSize ?? data.length;
        const chunks: [number, Bytes][] = [];
        for (let at = 0; at < data.length || at === 0; at += Math.max(1, size)) chunks.push([at, data.subarray(at, at + size)]);
        if (this.knobs.repeatChunk && chunks.length > 1) chunks.splice(1, 0, chunks[0]!);
        if (this.stepKnob('badCrcAtStep', step)) {
          const [at, c] = chunks[0]!;
          this.send(MSG.PROTOBUF_REQUEST, smartPacket(requestId, at, data.length, c), 'badCrc');
        }
        for (const [at, c] of chunks) this.send(MSG.PROTOBUF_REQUEST, smartPacket(requestId, at, data.length, c), chunkStatus(requestId, at));
        return answer;
      },
    };
  }

  /** Whether a step knob fires at this step; each fires once in the handheld's life. */
  private stepKnob(k: 'dropAtStep' | 'silentAtStep' | 'badCrcAtStep', step: number): boolean {
    if (this.knobs[k] !== step || this.fired.has(k)) return false;
    this.fired.add(k);
    return true;
  }

  private awaitAnswer(s: Session, requestId: number, what: string): Promise<Msg> {
    return new Promise<Msg>((resolve, reject) => {
      const timer = this.clock.setTimeout(() => {
        if (s.waiter?.requestId !== requestId) return;
        s.waiter = null;
        this.protocolError(`no answer to ${what} within ${this.knobs.answerTimeoutMs} ms`);
        reject(new SessionEnded());
      }, this.knobs.answerTimeoutMs);
      s.waiter = { requestId, what, resolve, reject, timer };
    });
  }

  /** Acknowledges a host's message: a RESPONSE for its type with the extra bytes. */
  private ack(type: number, extra?: Bytes): void { this.send(MSG.RESPONSE, responseBody(type, extra), 'none'); }

  /**
   * Sends one message in pieces of the handle and 19 bytes on the receive characteristic. `expect` is the extra
   * bytes the host's acknowledgement must carry (empty: a plain one), 'none' when none is due (a RESPONSE), or
   * 'badCrc' for a copy sent with a wrong CRC, which the host must leave unanswered.
   */
  private send(type: number, payload: Bytes, expect: Bytes | 'none' | 'badCrc' = new Uint8Array(0), then?: () => void): void {
    const s = this.s;
    if (s.silent || s.ended || !this.connected) return;
    const frame = encodeMessage(type, payload, {
      ...(this.knobs.compact ? { compactSeq: s.seq++ & 0x7f } : {}),
      ...(expect === 'badCrc' ? { badCrc: true } : {}),
    });
    if (typeof expect !== 'string') s.acks.push({ type, extra: expect, what: `${nameOf(type)}${expect.length && expect.length <= 8 ? ` (${hex(expect)})` : ''}`, ...(then ? { then } : {}) });
    const char = s.code.toString(16).padStart(4, '0');
    for (const piece of pieces(frame, this.handle)) this.notify(char, piece);
  }
}
