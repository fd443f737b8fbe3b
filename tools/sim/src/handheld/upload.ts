// The plan upload as the handheld leads it: it asks who the host is, reports its capabilities, names its own
// waypoint collections and reads back the host's list, pages through each collection's content, reads the
// collection, the waypoints' metadata by index and each waypoint's data (parts 1 and 2), asks the last sync
// question and reports the sync complete. What it read is kept as what the upload left on it.
import { hex } from '../codec/bytes.js';
import { answerOf } from './download.js';
import type { FlowLink } from './flow.js';
import { UNIT } from './points.js';
import { Msg, pbBytes, pbMessage, pbVarint, type Bytes } from './proto.js';

export interface StoredWaypoint {
  guid: string;
  name: string;
  lat: number;
  lon: number;
  ele: number;
  createdS: number;
  modifiedS: number;
  symbol: number;
}

export interface StoredCollection {
  guid: string;
  name: string;
  /** The time the host gave it in its list (0 for a collection the handheld named itself). */
  timeS: number;
  /** The GUIDs of the waypoints of its content pages, in order. */
  waypoints: string[];
}

export interface Stored { waypoints: StoredWaypoint[]; collections: StoredCollection[] }

export interface OwnCollection { guid: string; name: string }

export interface UploadOptions {
  capabilities: number;
  own: OwnCollection[];
  /** The list kind named in content requests. */
  listKind: number;
  /** The page size asked for in content requests (0: the host's own). */
  pageLimit: number;
  unknownRequest: number | null;
  /** Bound on pages and indexes read, so a host that always says "more" cannot keep the handheld for good. */
  maxItems: number;
}

const APP_ID_LENGTH = 16;
const time = (v: bigint): number => Number(BigInt.asIntN(64, v));
/** id(n, v): field n holding 1 = v, 2 = 0; answers v, or null when the entry is not of that form. */
function idValue(m: Msg | null, link: FlowLink, where: string): number | null {
  if (!m) { link.error(`${where}: id entry missing`); return null; }
  if (!m.has(2) || m.num(2) !== 0) link.error(`${where}: id entry without 2 = 0`);
  return time(m.big(1));
}

function guidOf(m: Msg | null, n: number, link: FlowLink, where: string): string | null {
  const g = m?.bytes(n);
  if (!g || g.length !== 16) { link.error(`${where}: no 16-byte GUID in field ${n}`); return null; }
  return hex(g);
}

export async function runUpload(link: FlowLink, o: UploadOptions, stored: Stored): Promise<void> {
  stored.waypoints.length = 0;
  stored.collections.length = 0;

  const hello = answerOf(await link.ask(pbMessage(1), true), 2, link, 'request 1', false);
  if (hello) {
    const app = hello.bytes(4);
    if (hello.num(1) !== 1 || hello.num(3) !== 2 || hello.num(5) !== 10 || app?.length !== APP_ID_LENGTH) {
      link.error(`request 1: answer ${hex(hello.raw)} is not 1 = 1, 3 = 2, a 16-byte id in 4, 5 = 10`);
    }
  }
  if (o.unknownRequest !== null) {
    const a = answerOf(await link.ask(pbVarint(o.unknownRequest, 0), true), o.unknownRequest + 1, link, `unknown request ${o.unknownRequest}`);
    if (a && a.fields.length !== 1) link.error(`unknown request ${o.unknownRequest}: answer holds more than 1 = 0`);
  }
  await link.ask(pbMessage(2, pbVarint(7, o.capabilities)), false);

  // Collections: the handheld names its own, the host lists them back with its plan's.
  const ownEntries = o.own.map((c) => pbMessage(1, pbBytes(1, Buffer.from(c.guid, 'hex')), pbMessage(2, pbVarint(1, 0), pbVarint(2, 0))));
  const list = answerOf(await link.ask(pbMessage(4, ...ownEntries), true), 5, link, 'collection list');
  const listed: { guid: string; timeS: number }[] = [];
  for (const f of new Msg(list?.bytes(2) ?? new Uint8Array(0)).all(1)) {
    const e = Msg.of(f.bytes);
    const guid = guidOf(e, 1, link, 'collection list');
    const t = idValue(e?.msg(2) ?? null, link, 'collection list');
    if (e && (!e.has(3) || e.num(3) !== 0)) link.error('collection list: entry without 3 = 0');
    if (guid === null || t === null) continue;
    if (listed.some((c) => c.guid === guid)) link.error(`collection list: ${guid} listed twice`);
    listed.push({ guid, timeS: t });
  }
  for (const c of o.own) {
    const got = listed.find((l) => l.guid === c.guid.toLowerCase());
    if (!got) link.error(`collection list: own collection ${c.guid} left out`);
    else if (got.timeS !== 0) link.error(`collection list: own collection ${c.guid} with time ${got.timeS}, not 0`);
  }

  // Content pages of every listed collection; the host answers for its plan's collection.
  let plan: StoredCollection | null = null;
  for (const c of listed) {
    const col: StoredCollection = { guid: c.guid, name: o.own.find((x) => x.guid.toLowerCase() === c.guid)?.name ?? '', timeS: c.timeS, waypoints: [] };
    stored.collections.push(col);
    let offset = 0;
    for (let page = 0; page < o.maxItems; page++) {
      const query = pbMessage(1, pbMessage(1, pbBytes(1, Buffer.from(c.guid, 'hex')), pbVarint(2, o.listKind)), pbVarint(2, offset),
        ...(o.pageLimit ? [pbVarint(3, o.pageLimit)] : []));
      const a = answerOf(await link.ask(pbMessage(6, query), true), 7, link, `content of ${c.guid}`, false);
      if (!a) break;
      const content = a.msg(2);
      const answered = guidOf(content, 1, link, `content of ${c.guid}`);
      if (answered !== c.guid) break; // not a collection the host has content for
      plan ??= col;
      if (plan !== col) link.error(`content of ${c.guid}: a second collection with content`);
      const head = content!.msg(2);
      if (head) {
        if (offset !== 0) link.error(`content of ${c.guid}: name at offset ${offset}`);
        idValue(head.msg(1), link, `content of ${c.guid}`);
        col.name = Buffer.from(head.bytes(2) ?? new Uint8Array(0)).toString('utf8');
      } else if (offset === 0) {
        link.error(`content of ${c.guid}: first page without the name`);
      }
      const refs = new Msg(content!.bytes(3) ?? new Uint8Array(0)).all(1).map((f) => Msg.of(f.bytes));
      for (const r of refs) {
        const g = guidOf(r, 1, link, `content of ${c.guid}`);
        idValue(r?.msg(2) ?? null, link, `content of ${c.guid}`);
        if (g !== null) col.waypoints.push(g);
      }
      const more = a.num(1) === 1;
      if (!more) {
        if (a.has(3)) link.error(`content of ${c.guid}: a next offset on the last page`);
        break;
      }
      const next = a.num(3);
      if (next !== offset + refs.length) link.error(`content of ${c.guid}: next offset ${next} after ${refs.length} refs from ${offset}`);
      if (refs.length === 0) { link.error(`content of ${c.guid}: an empty page that says more`); break; }
      offset = next;
    }
  }
  if (!plan) { link.error('no collection came with content'); await link.ask(pbMessage(3), false); return; }

  const coll = answerOf(await link.ask(pbMessage(10), true), 11, link, 'request 10');
  const entry = coll?.msg(2)?.msg(1) ?? null;
  if (guidOf(entry, 1, link, 'request 10') !== plan.guid) link.error('request 10: answer names another collection');
  if (entry && (entry.num(2) !== 0 || entry.num(3) !== 1)) link.error('request 10: answer without 2 = 0, 3 = 1');
  idValue(entry?.msg(4) ?? null, link, 'request 10');

  // Metadata by index.
  const meta: { guid: string; createdS: number; modifiedS: number }[] = [];
  for (let index = 0; index < o.maxItems; index++) {
    const a = answerOf(await link.ask(pbMessage(16, pbVarint(3, index)), true), 17, link, `metadata ${index}`, false);
    const m = a?.msg(2)?.msg(1) ?? null;
    if (!a || !m) break;
    const guid = guidOf(m, 1, link, `metadata ${index}`);
    const createdS = idValue(m.msg(3), link, `metadata ${index}`);
    const modifiedS = idValue(m.msg(4), link, `metadata ${index}`);
    if (guid !== null && createdS !== null && modifiedS !== null) meta.push({ guid, createdS, modifiedS });
    if (a.num(1) !== 1) break;
    if (a.num(3) !== index + 1) link.error(`metadata ${index}: next index ${a.num(3)}`);
  }
  if (meta.map((m) => m.guid).join() !== plan.waypoints.join()) {
    link.error('metadata by index does not name the waypoints of the content pages, in order');
  }

  // Each waypoint's data, parts 1 and 2.
  for (const guid of plan.waypoints) {
    const ask12 = (part: number) => link.ask(pbMessage(12, pbMessage(1, pbMessage(1, pbBytes(1, Buffer.from(guid, 'hex')), pbVarint(2, part)))), true);
    const one = answerOf(await ask12(1), 13, link, `waypoint ${guid} part 1`)?.msg(2) ?? null;
    if (guidOf(one, 1, link, `waypoint ${guid} part 1`) === guid) {
      const w = waypointOf(guid, one!.bytes(2), link);
      if (w) stored.waypoints.push(w);
    }
    const two = answerOf(await ask12(2), 13, link, `waypoint ${guid} part 2`)?.msg(2) ?? null;
    if (guidOf(two, 1, link, `waypoint ${guid} part 2`) === guid) {
      const t = two!.msg(3);
      idValue(t?.msg(1) ?? null, link, `waypoint ${guid} part 2`);
      if (!t?.has(2) || t.bytes(2)!.length !== 0) link.error(`waypoint ${guid} part 2: no empty field 2`);
    }
    const m = meta.find((x) => x.guid === guid);
    const w = stored.waypoints.find((x) => x.guid === guid);
    if (m && w && (m.createdS !== w.createdS || m.modifiedS !== w.modifiedS)) link.error(`waypoint ${guid}: metadata times differ from its data`);
  }

  const last = answerOf(await link.ask(pbMessage(18, pbVarint(1, 0)), true), 19, link, 'request 18', false);
  if (last && (last.num(1) !== 1 || last.num(3) !== 1 || last.num(4) !== 1 || last.num(5) !== 1)) link.error(`request 18: answer ${hex(last.raw)}`);
  await link.ask(pbMessage(3), false);
}

/** A waypoint's data: id(1, created), the position as a fixed 64-bit field, name, modified, elevation, symbol. */
function waypointOf(guid: string, data: Bytes | undefined, link: FlowLink): StoredWaypoint | null {
  const where = `waypoint ${guid} data`;
  if (!data) { link.error(`${where} missing`); return null; }
  const m = new Msg(data);
  const pos = m.first(2);
  const ele = m.first(5);
  if (pos?.wire !== 1 || pos.bytes?.length !== 8) { link.error(`${where}: position is no fixed 64-bit field 2`); return null; }
  if (ele?.wire !== 5 || ele.bytes?.length !== 4) link.error(`${where}: elevation is no fixed 32-bit field 5`);
  const pv = new DataView(pos.bytes.buffer, pos.bytes.byteOffset, 8);
  const createdS = idValue(m.msg(1), link, where) ?? 0;
  const fixed = { 6: 8284, 7: 0, 8: 12, 9: 1 } as const;
  for (const [n, v] of Object.entries(fixed)) if (!m.has(+n) || m.num(+n) !== v) link.error(`${where}: field ${n} is not ${v}`);
  return {
    guid,
    name: Buffer.from(m.bytes(3) ?? new Uint8Array(0)).toString('utf8'),
    lat: pv.getInt32(0, true) * UNIT,
    lon: pv.getInt32(4, true) * UNIT,
    ele: ele?.bytes?.length === 4 ? new DataView(ele.bytes.buffer, ele.bytes.byteOffset, 4).getFloat32(0, true) : NaN,
    createdS,
    modifiedS: time(m.big(4)),
    symbol: m.num(6),
  };
}
