// The interface's own GFDI session on the Garmin ML link: the settle waits and the sync-ready prelude,
// acknowledgements, smart messages handed to the running flow, the link log, file downloads and the track
// synchronisation.
import { Unzlib } from 'fflate';
import {
  GarminMessage,
  SYNC_CAPABILITY_ACTIVE_LINES,
  SYNC_TYPE_FULL,
  buildResponseBody,
  buildStartSync,
  decodeFields,
  encodeMessage,
  findField,
  messageName,
  onProtobufChunk,
  pbBytes,
  smartChunkStatusFor,
  smartField22Payloads,
  wrapSmartMessage,
  type GfdiMessage,
  type PendingSmartMessage,
  type SmartMessage,
} from '@/lib/gfdi';
import { parseFitTrack } from '@/lib/track';
import type { TrackPoint } from '@/lib/types';
import { ExploreSyncSession, type ExploreSyncResult } from './exploreSync';
import {
  CHUNK_HEADER_BYTES,
  DEVICE_XML_FILE_INDEX,
  DIRECTORY_FILE_INDEX,
  buildDownloadRequest,
  isDownloadAnswer,
  parseDirectory,
  parseDownloadResponse,
  type DirectoryEntry,
} from './fileTransfer';
import { GarminTransport, type OpenOptions } from './transport';
import { concat } from '../bytes/concat';

export interface LinkLogRecord {
  dir: 'rx' | 'tx';
  type: number;
  name: string;
  size: number;
}

const fromHex = (text: string) => Uint8Array.from(text.match(/../g)!, (pair) => parseInt(pair, 16));

const DEVICE_SETTINGS_PAYLOAD = fromHex('03060101070101080100');
const SYSTEM_EVENT_PAYLOAD = fromHex('0800');
/** The phone this session presents itself as, answering DEVICE_INFORMATION (the host sends the same bytes). */
export const DEVICE_INFORMATION_ANSWER = fromHex(
  ['9600', 'ffff', 'ffffffff', '632b', 'ffff', '08506978656c203861', '06476f6f676c65', '08506978656c203861', '01'].join(''),
);

export const SETTLE_QUIET_MS = 1500;
export const SETTLE_BOUND_MS = 8000;
const SETTLE_CHECK_MS = 250;
export const DOWNLOAD_LIMIT_MS = 30_000;
export const SYNC_LIMIT_MS = 60_000;
/** A handheld file larger than this, inflated, is refused rather than held in the page's memory. */
export const MAX_FILE_BYTES = 64 * 1024 * 1024;
const SEND_ERROR_NAME_LENGTH = 70;
/** Failures that only mean the link is gone: a flow simply stops hearing from the device. */
const LINK_GONE = /not connected|disconnect|cancel|not registered|gfdi/i;

interface PendingDownload {
  total: number | null;
  /** The file so far: one streaming inflate of the chunks as they arrive. */
  stream: Unzlib;
  parts: Uint8Array[];
  inflated: number;
  checksum: Adler32;
  /** The last four bytes received: the trailer once the stream is whole. */
  tail: Uint8Array;
  broken: boolean;
  finish: (result: Uint8Array | Error) => void;
}

interface RunningFlow {
  session: ExploreSyncSession;
  complete: () => void;
}

const messageOf = (err: unknown) => (err instanceof Error ? err.message : String(err));
const hex2 = (bytes: Uint8Array) => Array.from(bytes, (b) => b.toString(16).padStart(2, '0')).join('');

const ADLER_MODULUS = 65521;
/** The most bytes that can be summed before the sums must be reduced to stay exact. */
const ADLER_RUN = 5552;

/** The running Adler-32 of the bytes seen, as a zlib stream's trailer carries it. */
class Adler32 {
  private a = 1;
  private b = 0;

  update(bytes: Uint8Array) {
    let { a, b } = this;
    for (let at = 0; at < bytes.length; ) {
      const end = Math.min(at + ADLER_RUN, bytes.length);
      for (; at < end; at++) {
        a += bytes[at]!;
        b += a;
      }
      a %= ADLER_MODULUS;
      b %= ADLER_MODULUS;
    }
    this.a = a;
    this.b = b;
  }

  value(): number {
    return ((this.b << 16) | this.a) >>> 0;
  }
}

/** The last four of the bytes received so far. */
function lastFour(tail: Uint8Array, data: Uint8Array): Uint8Array {
  if (data.length >= 4) return data.slice(-4);
  return concat(tail, data).slice(-4);
}

/**
 * Whether the stream is whole: the inflater ignores what follows the final block, so the output so far is the
 * whole file once the four bytes received last are its checksum. The inflater alone would take a stream cut
 * right after its header for an empty file, and never checks the trailer.
 */
function isWhole(pending: PendingDownload): boolean {
  const { tail } = pending;
  if (pending.broken || tail.length < 4) return false;
  const trailer = ((tail[0]! << 24) | (tail[1]! << 16) | (tail[2]! << 8) | tail[3]!) >>> 0;
  return trailer === pending.checksum.value();
}

/** The link-log name of one flow step: the device's request, the reply, and a detail for some requests. */
function flowStepName(payload: Uint8Array, reply: Uint8Array | null): string {
  const fields = decodeFields(payload);
  const first = fields[0];
  const replyFirst = reply ? (decodeFields(reply)[0]?.field ?? 0) : 0;
  let name = `ES f${first?.field ?? 0}\u2192f${replyFirst} ${reply?.length ?? 0}B`;
  const inner = first?.bytes ? decodeFields(first.bytes) : [];
  const bytesIn = (list: ReturnType<typeof decodeFields>, n: number) => {
    const b = findField(list, n)?.bytes;
    return b ? decodeFields(b) : [];
  };
  if (first?.field === 16) name += ` i=${findField(inner, 3)?.varint ?? 0}`;
  if (first?.field === 6) name += ` o=${findField(bytesIn(inner, 1), 2)?.varint ?? 0}`;
  if (first?.field === 12) {
    const depth = bytesIn(bytesIn(inner, 1), 1);
    const id = findField(depth, 1)?.bytes;
    name += ` p${findField(depth, 2)?.varint ?? 1}:${id && id.length >= 2 ? hex2(id.subarray(-2)) : '??'}`;
  }
  return name;
}

export class GarminConnection {
  /** When the last message came in, on the monotonic clock (`performance.now()`): quiet is a duration. */
  lastInboundAt = 0;
  protoReqId = 1;
  private readonly smartPending = new Map<number, PendingSmartMessage>();
  private flow: RunningFlow | null = null;
  private download: PendingDownload | null = null;
  private logger: ((record: LinkLogRecord) => void) | null = null;
  private unlisten: (() => void) | null = null;

  constructor(
    readonly deviceId: string,
    private readonly transport: GarminTransport = new GarminTransport(deviceId),
  ) {}

  setLogger(logger: (record: LinkLogRecord) => void): void {
    this.logger = logger;
  }

  private log(record: LinkLogRecord) {
    this.logger?.(record);
  }

  async open(options: OpenOptions = {}): Promise<void> {
    this.unlisten = this.transport.onFrame((m) => this.onMessage(m));
    await this.transport.open(options);
    this.lastInboundAt = performance.now();
    await this.settle(SETTLE_QUIET_MS, SETTLE_BOUND_MS);
    await this.announceSyncReady();
  }

  async close(): Promise<void> {
    this.unlisten?.();
    this.unlisten = null;
    this.download?.finish(new Error('connection closed'));
    await this.transport.close();
  }

  /** Resolves once the device has been quiet for `quietMs`, or `boundMs` after the start at the latest. */
  settle(quietMs = SETTLE_QUIET_MS, boundMs = SETTLE_BOUND_MS): Promise<void> {
    const start = performance.now();
    return new Promise((resolve) => {
      const timer = setInterval(() => {
        const now = performance.now();
        if (now - this.lastInboundAt >= quietMs || now - start >= boundMs) {
          clearInterval(timer);
          resolve();
        }
      }, SETTLE_CHECK_MS);
    });
  }

  async announceSyncReady(): Promise<void> {
    await this.send(GarminMessage.SUPPORTED_FILE_TYPES_REQUEST, new Uint8Array(0));
    await this.send(GarminMessage.DEVICE_SETTINGS, DEVICE_SETTINGS_PAYLOAD);
    await this.send(GarminMessage.SYSTEM_EVENT, SYSTEM_EVENT_PAYLOAD);
    this.lastInboundAt = performance.now();
    await this.settle(SETTLE_QUIET_MS, SETTLE_BOUND_MS);
  }

  /** Logs and sends one message; a failure that only means the link is gone is swallowed. */
  async send(type: number, payload: Uint8Array): Promise<void> {
    this.log({ dir: 'tx', type, name: messageName(type), size: payload.length });
    try {
      await this.transport.sendMessage(encodeMessage(type, payload));
    } catch (err) {
      const text = messageOf(err);
      if (LINK_GONE.test(text)) return;
      this.log({ dir: 'tx', type: 0, name: `SEND_ERR ${type}: ${text}`.slice(0, SEND_ERROR_NAME_LENGTH), size: 0 });
      throw err;
    }
  }

  ack(type: number, extra: Uint8Array = new Uint8Array(0)): Promise<void> {
    return this.send(GarminMessage.RESPONSE, buildResponseBody(type, 0, extra));
  }

  sendProtobufRequest(body: Uint8Array): Promise<void> {
    const requestId = this.protoReqId;
    this.protoReqId = (this.protoReqId + 1) % 0x10000;
    return this.sendProtobuf(GarminMessage.PROTOBUF_REQUEST, requestId, body);
  }

  sendProtobuf(type: number, requestId: number, body: Uint8Array): Promise<void> {
    return this.send(type, wrapSmartMessage(requestId, body));
  }

  /** Answers sent on the device's initiative: their failures are already in the link log. */
  private reply(sent: Promise<void>) {
    sent.catch(() => undefined);
  }

  private onMessage(message: GfdiMessage) {
    this.log({ dir: 'rx', type: message.type, name: messageName(message.type), size: message.payload.length });
    this.lastInboundAt = performance.now();
    if (!message.crcOk) return;
    const { type, payload } = message;
    switch (type) {
      case GarminMessage.RESPONSE:
        this.onResponse(payload);
        return;
      case GarminMessage.FILE_TRANSFER_DATA_2:
        this.onFileChunk(payload);
        return;
      case GarminMessage.DEVICE_INFORMATION:
        this.reply(this.ack(type, DEVICE_INFORMATION_ANSWER));
        return;
      case GarminMessage.PROTOBUF_REQUEST:
      case GarminMessage.PROTOBUF_RESPONSE: {
        const status = smartChunkStatusFor(payload);
        const smart = onProtobufChunk(this.smartPending, payload);
        // The replies of a completed message go out before the acknowledgement of its last chunk.
        if (smart) this.onSmartMessage(smart);
        this.reply(this.ack(type, status));
        return;
      }
      default:
        this.reply(this.ack(type));
    }
  }

  private onSmartMessage(smart: SmartMessage) {
    const flow = this.flow;
    if (!flow) return;
    for (const payload of smartField22Payloads(smart.data)) {
      const { reply, done } = flow.session.handle(payload);
      this.log({ dir: 'rx', type: 22, name: flowStepName(payload, reply), size: payload.length });
      if (reply) this.reply(this.sendProtobuf(GarminMessage.PROTOBUF_RESPONSE, smart.requestId, pbBytes(22, reply)));
      if (done) flow.complete();
    }
  }

  // ---- file downloads

  /** The inflated bytes of one handheld file; the time limit counts from the request. A file that inflates past
   *  `maxBytes` is refused. */
  downloadFile(fileIndex: number, limitMs = DOWNLOAD_LIMIT_MS, maxBytes = MAX_FILE_BYTES): Promise<Uint8Array> {
    if (this.download) return Promise.reject(new Error('a download is already in progress'));
    return new Promise<Uint8Array>((resolve, reject) => {
      const timer = setTimeout(() => pending.finish(new Error('Garmin download timed out')), limitMs);
      const pending: PendingDownload = {
        total: null,
        stream: new Unzlib((data) => {
          if (data.length === 0 || this.download !== pending) return;
          pending.inflated += data.length;
          if (pending.inflated > maxBytes) return pending.finish(new Error('Garmin file too large'));
          pending.parts.push(data);
          pending.checksum.update(data);
        }),
        parts: [],
        inflated: 0,
        checksum: new Adler32(),
        tail: new Uint8Array(0),
        broken: false,
        finish: (result) => {
          if (this.download !== pending) return;
          this.download = null;
          clearTimeout(timer);
          if (result instanceof Error) reject(result);
          else resolve(result);
        },
      };
      this.download = pending;
      this.send(GarminMessage.DOWNLOAD_REQUEST, buildDownloadRequest(fileIndex)).catch((err) => {
        pending.finish(err instanceof Error ? err : new Error(String(err)));
      });
    });
  }

  private onResponse(payload: Uint8Array) {
    if (this.download && isDownloadAnswer(payload)) this.download.total = parseDownloadResponse(payload)!.size;
  }

  private onFileChunk(payload: Uint8Array) {
    const seq = payload.length > 0 ? payload[0]! : 0;
    this.reply(this.ack(GarminMessage.FILE_TRANSFER_DATA_2, Uint8Array.of(seq & 0xff, seq >> 8)));
    const pending = this.download;
    if (!pending) return;
    const data = payload.slice(CHUNK_HEADER_BYTES);
    // Each chunk is inflated once, as it arrives.
    if (!pending.broken) {
      try {
        pending.stream.push(data);
      } catch {
        pending.broken = true; // never whole: the download ends by its time limit
      }
    }
    if (this.download !== pending) return; // refused as too large
    pending.tail = lastFour(pending.tail, data);
    if (pending.total !== null && pending.inflated < pending.total) return;
    if (isWhole(pending)) pending.finish(concat(...pending.parts));
  }

  async downloadDeviceManifest(): Promise<string> {
    return new TextDecoder().decode(await this.downloadFile(DEVICE_XML_FILE_INDEX));
  }

  async listDirectory(): Promise<DirectoryEntry[]> {
    return parseDirectory(await this.downloadFile(DIRECTORY_FILE_INDEX));
  }

  async downloadActivity(fileIndex: number): Promise<TrackPoint[]> {
    return parseFitTrack(await this.downloadFile(fileIndex));
  }

  // ---- track synchronisation

  /** Runs the track download flow until the handheld ends it or the time limit passes. */
  async exploreSyncDownloadTracks(syncType = SYNC_TYPE_FULL, limitMs = SYNC_LIMIT_MS): Promise<ExploreSyncResult> {
    const session = new ExploreSyncSession();
    let timer: ReturnType<typeof setTimeout> | undefined;
    const ended = new Promise<void>((resolve) => {
      this.flow = { session, complete: resolve };
      timer = setTimeout(resolve, limitMs);
    });
    try {
      await this.sendProtobufRequest(buildStartSync(syncType, SYNC_CAPABILITY_ACTIVE_LINES, []));
      await ended;
    } finally {
      clearTimeout(timer);
      if (this.flow?.session === session) this.flow = null;
    }
    return session.result();
  }
}
