// The track download as the handheld leads it: it reports its capabilities, lists its lines (recorded tracks,
// routes and courses), names the line being recorded, then serves each read request page by page and reports
// the sync complete once the host asks for nothing more.
import { hex } from '../codec/bytes.js';
import { lineData, linePage, type RawPoint } from './points.js';
import { Msg, pbBytes, pbMessage, pbVarint, type Bytes } from './proto.js';
import type { FlowLink } from './flow.js';

/** Kinds of lines in a listing: tracks (0, 2, 3) hold points; routes (1) and courses (5) do not. */
export const LINE_KIND = { track: 0, route: 1, course: 5 } as const;

export interface Line {
  id: Bytes;
  kind: number;
  /** Reported as the line being recorded (in the active-lines message, not the listing). */
  active: boolean;
  points: RawPoint[];
}

export interface DownloadOptions {
  capabilities: number;
  pointsPerPage: number;
  /** An unknown request number sent before the listing (its answer must be that number + 1 holding 1 = 0). */
  unknownRequest: number | null;
}

/** A 16-byte line id, the same on every run. */
export function lineId(k: number): Bytes {
  return Uint8Array.from({ length: 16 }, (_, i) => (i === 0 ? 0x4c : i === 15 ? k & 0xff : (0x10 * (k + 1) + i) & 0xff));
}

/** Cuts the points into `tracks` recorded lines (none without points), the last `activePoints` into a line being
 *  recorded, and adds `routes` routes without points. */
export function makeLines(points: RawPoint[], tracks: number, activePoints: number, routes: number): Line[] {
  const lines: Line[] = [];
  const recorded = points.slice(0, Math.max(0, points.length - activePoints));
  const per = Math.ceil(recorded.length / Math.max(1, tracks));
  let k = 0;
  for (let t = 0; t < (recorded.length ? tracks : 0); t++) {
    lines.push({ id: lineId(k++), kind: LINE_KIND.track, active: false, points: recorded.slice(t * per, (t + 1) * per) });
  }
  for (let r = 0; r < routes; r++) lines.push({ id: lineId(k++), kind: LINE_KIND.route, active: false, points: [] });
  if (activePoints > 0) {
    lines.push({ id: lineId(k++), kind: LINE_KIND.track, active: true, points: points.slice(points.length - activePoints) });
  }
  return lines;
}

/** The points in the order a host that reads every line gets them: listed tracks, then the active line. */
export function servedOrder(lines: Line[]): RawPoint[] {
  return [...lines.filter((l) => !l.active), ...lines.filter((l) => l.active)].flatMap((l) => l.points);
}

interface ReadRequest { id: string; offset: number }

/** A read request (field 1 = the line id, 2 = 2, 3 = the offset) inside an answer, or null when there is none. */
function readRequestIn(item: Msg | null, link: FlowLink, where: string): ReadRequest | null {
  if (!item) return null;
  const id = item.bytes(1);
  if (!id || id.length !== 16) { link.error(`${where}: read request without a 16-byte line id`); return null; }
  if (item.num(2) !== 2) link.error(`${where}: read request with field 2 = ${item.num(2)}, not 2`);
  return { id: hex(id), offset: item.num(3) };
}

/** Checks an answer's first field (and, unless `zeroFirst` is false, its field 1 = 0); answers the message inside. */
export function answerOf(answer: Msg | null, n: number, link: FlowLink, where: string, zeroFirst = true): Msg | null {
  const first = answer?.fields[0];
  if (!answer || !first || first.field !== n || !first.bytes) {
    link.error(`${where}: answer is not field ${n} (${first ? `field ${first.field}` : 'empty'})`);
    return null;
  }
  const inner = new Msg(first.bytes);
  if (zeroFirst && (!inner.has(1) || inner.num(1) !== 0)) link.error(`${where}: answer field ${n} does not hold 1 = 0`);
  return inner;
}

export async function runDownload(link: FlowLink, lines: Line[], o: DownloadOptions): Promise<void> {
  await link.ask(pbMessage(2, pbVarint(7, o.capabilities)), false);

  if (o.unknownRequest !== null) {
    const a = await link.ask(pbVarint(o.unknownRequest, 0), true);
    const inner = answerOf(a, o.unknownRequest + 1, link, `unknown request ${o.unknownRequest}`);
    if (inner && inner.fields.length !== 1) link.error(`unknown request ${o.unknownRequest}: answer holds more than 1 = 0`);
  }

  const listed = lines.filter((l) => !l.active);
  const listing = pbMessage(24, pbMessage(1, ...listed.map((l) => pbMessage(1, pbBytes(1, l.id), pbVarint(2, l.kind), pbVarint(3, 0)))));
  let next = readRequestIn(answerOf(await link.ask(listing, true), 25, link, 'listing')?.msg(2) ?? null, link, 'listing');

  const active = lines.filter((l) => l.active);
  if (active.length) {
    const body = pbMessage(32, pbMessage(1, ...active.map((l) => pbMessage(1, pbVarint(1, 0), pbVarint(2, 1), pbBytes(3, l.id), pbVarint(5, 1)))));
    const r = readRequestIn(answerOf(await link.ask(body, true), 33, link, 'active lines')?.msg(2) ?? null, link, 'active lines');
    if (r && next) link.error('active lines: a second read request while a line is being read');
    next ??= r;
  }

  const byId = new Map(lines.map((l) => [hex(l.id), l]));
  const done = new Set<string>();
  let expected: ReadRequest | null = null; // the continuation the last page asked for
  while (next) {
    const line = byId.get(next.id);
    if (!line) { link.error(`read request for line ${next.id}, which was not listed`); break; }
    if (line.kind !== LINE_KIND.track) link.error(`read request for line ${next.id} of kind ${line.kind}, which holds no points`);
    const offset = next.offset;
    if (expected ? expected.id !== next.id || expected.offset !== offset : offset !== 0) {
      link.error(`read request for line ${next.id} at offset ${offset}, expected ${expected ? `${expected.id} at ${expected.offset}` : 'offset 0 of a new line'}`);
    }
    if (!expected && done.has(next.id)) link.error(`line ${next.id} read a second time`);
    const page = line.points.slice(offset, offset + o.pointsPerPage);
    const end = offset + page.length;
    const more = end < line.points.length;
    const a = await link.ask(linePage(lineData(page), more, end), true);
    expected = more ? { id: next.id, offset: end } : null;
    if (!more) done.add(next.id);
    const inner = answerOf(a, 29, link, 'line data', false);
    next = inner ? readRequestIn(inner.msg(1), link, 'line data') : null;
    if (!next && expected) link.error(`line ${expected.id} left at offset ${expected.offset} while it had more`);
  }
  for (const l of lines) {
    if (l.kind === LINE_KIND.track && !done.has(hex(l.id))) link.error(`track line ${hex(l.id)} was not read to its end`);
  }
  await link.ask(pbMessage(3), false);
}
