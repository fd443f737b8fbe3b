// The track download flow: the handheld lists its lines, the flow asks for the points of every track line in
// turn, page by page, and decodes them. Malformed content is never an error: what cannot be read counts as
// absent or 0, and unknown requests get a plain "nothing here" answer.
import {
  decodeFields,
  decodePackedFixed64Pairs,
  decodePackedFloats,
  decodePackedVarints,
  findField,
  pbBytes,
  pbVarint,
  protobufItemMessage,
  startReadBody,
  type ProtoField,
  type VarintValue,
} from '@/lib/gfdi';
import type { TrackPoint } from '@/lib/types';
import { concat } from '../bytes/concat';

const LINE_ID_BYTES = 16;
/** Recorded tracks, the track being recorded and the other track kinds; routes and courses are skipped. */
const READ_KINDS = new Set([0, 2, 3]);
const DEGREES_PER_UNIT = 180 / 2 ** 31;
const NO_POSITION = 0x7fffffff;
const ELEVATION_LIMIT = 1e25;

export interface ExploreSyncResult {
  points: TrackPoint[];
  lineCount: number;
  skipped: number;
  activeLines: number;
  capabilities: VarintValue;
  finished: boolean;
}

export interface FlowAnswer {
  reply: Uint8Array | null;
  done: boolean;
}

const bytesOf = (fields: readonly ProtoField[], n: number) => findField(fields, n)?.bytes;
const varintOf = (fields: readonly ProtoField[], n: number): VarintValue => findField(fields, n)?.varint ?? 0;
const nothingHere = (n: number) => pbBytes(n, pbVarint(1, 0));
const isLineId = (id: Uint8Array | undefined): id is Uint8Array => id?.length === LINE_ID_BYTES;

export class ExploreSyncSession {
  readonly points: TrackPoint[] = [];
  readonly lineUuids: Uint8Array[] = [];
  readonly queue: Uint8Array[] = [];
  current: Uint8Array | null = null;
  actualCapabilities: VarintValue = 0;
  skippedRefs = 0;
  activeLines = 0;
  done = false;

  /** Answers one field-22 payload of the handheld. */
  handle(payload: Uint8Array): FlowAnswer {
    const fields = decodeFields(payload);
    const first = fields[0];
    if (!first) return { reply: null, done: this.done };
    const n = first.field;
    const body = first.bytes;
    let reply: Uint8Array | null;
    switch (n) {
      case 2:
        if (body) this.actualCapabilities = varintOf(decodeFields(body), 7);
        reply = null;
        break;
      case 3:
        this.done = true;
        reply = null;
        break;
      case 4:
        reply = pbBytes(5, this.entryList(body));
        break;
      case 24:
        this.collectLines(body);
        reply = pbBytes(25, this.startReadBody());
        break;
      case 28:
        reply = body ? this.absorbLineData(body) : nothingHere(29);
        break;
      case 32:
        this.collectActiveLines(body);
        reply = pbBytes(33, this.startReadBody());
        break;
      default:
        reply = nothingHere(n + 1);
    }
    return { reply, done: this.done };
  }

  startReadBody(): Uint8Array {
    return startReadBody(this);
  }

  private queueLine(id: Uint8Array) {
    this.lineUuids.push(id);
    this.queue.push(id);
  }

  /** Each entry of the line listing (L) of a kind that is read queues its line; other kinds count as skipped. */
  collectLines(body: Uint8Array | undefined): void {
    const list = body && bytesOf(decodeFields(body), 1);
    if (!list) return;
    for (const entry of decodeFields(list)) {
      if (entry.field !== 1 || !entry.bytes) continue;
      const line = decodeFields(entry.bytes);
      const id = bytesOf(line, 1);
      if (!isLineId(id) || varintOf(line, 3) !== 0) continue;
      const kind = varintOf(line, 2);
      if (typeof kind === 'number' && READ_KINDS.has(kind)) this.queueLine(id);
      else this.skippedRefs++;
    }
  }

  /** The lines being recorded now are read too. */
  collectActiveLines(body: Uint8Array | undefined): void {
    const list = body && bytesOf(decodeFields(body), 1);
    if (!list) return;
    for (const entry of decodeFields(list)) {
      if (entry.field !== 1 || !entry.bytes) continue;
      const line = decodeFields(entry.bytes);
      const id = bytesOf(line, 3);
      if (varintOf(line, 1) === 0 && varintOf(line, 2) !== 0 && varintOf(line, 5) !== 0 && isLineId(id)) {
        this.queueLine(id);
        this.activeLines++;
      }
    }
  }

  /** The entry-list answer: each listed entry echoed with its id and value, under its own field number. */
  private entryList(body: Uint8Array | undefined): Uint8Array {
    const status = pbVarint(1, 0);
    const list = body && bytesOf(decodeFields(body), 1);
    if (!list) return status;
    const entries = decodeFields(list).flatMap((e) => {
      if (e.wire !== 2 || !e.bytes) return [];
      const fields = decodeFields(e.bytes);
      const id = bytesOf(fields, 1);
      const inner = bytesOf(fields, 2);
      const value = inner ? varintOf(decodeFields(inner), 1) : 0;
      return [
        pbBytes(
          e.field,
          concat(
            id ? pbBytes(1, id) : new Uint8Array(0),
            pbBytes(2, concat(pbVarint(1, value), pbVarint(2, 0))),
            e.field === 1 ? pbVarint(3, 0) : new Uint8Array(0),
          ),
        ),
      ];
    });
    return concat(status, pbBytes(2, concat(...entries)));
  }

  /** Decodes one page of a line's points and asks for the next page, or the next line. */
  absorbLineData(body: Uint8Array): Uint8Array {
    const fields = decodeFields(body);
    const more = varintOf(fields, 1);
    const data = bytesOf(fields, 2);
    const offset = varintOf(fields, 3);
    const page = data && bytesOf(decodeFields(data), 8);
    if (page) this.addPoints(decodeFields(page));

    let item: Uint8Array | null = null;
    if (more === 1 && this.current) {
      item = protobufItemMessage(this.current, offset);
    } else {
      this.current = this.queue.shift() ?? null;
      if (this.current) item = protobufItemMessage(this.current, 0);
    }
    return pbBytes(29, item ? pbBytes(1, item) : new Uint8Array(0));
  }

  private addPoints(page: ProtoField[]) {
    const pairs = bytesOf(page, 2);
    if (!pairs) return;
    const timeBytes = bytesOf(page, 4);
    const elevationBytes = bytesOf(page, 3);
    const times = timeBytes ? decodePackedVarints(timeBytes) : [];
    const elevations = elevationBytes ? decodePackedFloats(elevationBytes) : [];
    decodePackedFixed64Pairs(pairs).forEach(([lat, lon], j) => {
      if (lat === NO_POSITION || lon === NO_POSITION) return;
      const ele = elevations[j];
      this.points.push({
        tMs: j < times.length ? times[j]! * 1000 : NaN,
        lat: lat * DEGREES_PER_UNIT,
        lon: lon * DEGREES_PER_UNIT,
        ele: ele !== undefined && ele < ELEVATION_LIMIT ? ele : null,
      });
    });
  }

  result(): ExploreSyncResult {
    return {
      points: this.points,
      lineCount: this.lineUuids.length,
      skipped: this.skippedRefs,
      activeLines: this.activeLines,
      capabilities: this.actualCapabilities,
      finished: this.done,
    };
  }
}
