// The firmware receivers a peripheral offers: transport A (start, chunk and install characteristics), B
// (actions 16 to 19 on the management characteristic) and C (sensor boards through the instrument, base64
// chunks). Each keeps one upload at a time, records every install it was asked for, and has fault knobs.
import { sleep, type Clock } from '../clock.js';
import { fromBase64Strict, Reader, Writer } from '../codec/bytes.js';
import { encodeManagementReply } from '../codec/records.js';
import { PROP } from '../gatt/database.js';
import { ERR, type CharHandler } from '../gatt/peripheral.js';
import type { TrafficRecord } from '../record.js';
import { BOARD_FIRMWARE_NAME } from './image.js';
import { FirmwareSession, type FwInstall, type FwKnobs, type FwTransportName, type SessionSpec } from './receiver.js';

const W = PROP.write, WN = PROP.writeWithoutResponse, N = PROP.notify;
const A_LIMIT = 234;
const C_LIMIT = 186;
const FW_ACTION = { maxChunk: 16, start: 17, chunk: 18, install: 19 } as const;

export interface FirmwarePortHost {
  clock: Clock;
  record: TrafficRecord;
  notify(char: string, value: Uint8Array): void;
  protocolError(text: string): void;
  /** A good install of `target`: the device takes the new version (a restart, or a board's new version). */
  installed(target: string, version: string): void;
}

export class FirmwarePort {
  knobs: FwKnobs = {};
  readonly installs: FwInstall[] = [];
  private session: FirmwareSession | null = null;

  constructor(private host: FirmwarePortHost) {}

  private ack(char: string, value: Uint8Array): void {
    const delay = this.knobs.ackDelayMs ?? 0;
    if (delay > 0) void sleep(this.host.clock, delay).then(() => this.host.notify(char, value));
    else queueMicrotask(() => this.host.notify(char, value));
  }

  private begin(terms: SessionSpec): boolean {
    if (this.knobs.refuseStart) {
      this.installs.push({ transport: terms.transport, target: terms.target, version: null, chunks: 0, bytes: 0, ok: false, reason: 'start refused' });
      return false;
    }
    this.session = new FirmwareSession(terms, this.host.record);
    return true;
  }

  private chunk(transport: FwTransportName, index: number, bytes: Uint8Array): boolean {
    const s = this.session;
    if (!s || s.terms.transport !== transport) {
      this.host.protocolError(`firmware ${transport}: chunk ${index} without a start`);
      return false;
    }
    return s.chunk(index, bytes);
  }

  /** Finishes the upload: true for a good image (the install is recorded either way). */
  private finish(transport: FwTransportName, count: number | null, crc: number): boolean {
    const s = this.session;
    this.session = null;
    if (!s || s.terms.transport !== transport) {
      this.host.protocolError(`firmware ${transport}: install without a start`);
      return false;
    }
    const result = s.finish(count ?? s.terms.count ?? -1, crc);
    this.installs.push(result);
    return result.ok;
  }

  private afterInstall(): void {
    const last = this.installs.at(-1);
    if (last?.ok && last.version) this.host.installed(last.target, last.version);
  }

  /** Transport A on `service` for firmware `target`. */
  threeCharacteristics(service: string, target: string): CharHandler[] {
    return [
      {
        id: '5380', service, properties: W | WN | N,
        write: (b, withResponse) => {
          if (!withResponse) this.host.protocolError('firmware A: start written without response');
          if (b.length !== 4) { this.host.protocolError(`firmware A: start of ${b.length} bytes`); return ERR.badLength; }
          if (!this.begin({ transport: 'A', target, firstIndex: 1, chunkLimit: A_LIMIT, size: new Reader(b).u32(0) })) return ERR.unlikely;
          this.ack('5380', Uint8Array.of(1));
        },
      },
      {
        id: '5381', service, properties: W | WN | N,
        write: (b, withResponse) => {
          if (withResponse) this.host.protocolError('firmware A: chunk written with response');
          const r = new Reader(b);
          if (b.length < 8 || r.u32(0) !== b.length - 8) { this.host.protocolError(`firmware A: chunk record of ${b.length} bytes`); return; }
          const index = r.u32(4);
          if (this.chunk('A', index, b.subarray(8)) && index !== this.knobs.dropChunkAck) this.ack('5381', Uint8Array.of(1));
        },
      },
      {
        id: '5382', service, properties: W | WN | N,
        write: (b, withResponse) => {
          if (withResponse) this.host.protocolError('firmware A: install written with response');
          if (b.length !== 6) { this.host.protocolError(`firmware A: install of ${b.length} bytes`); return; }
          const r = new Reader(b);
          if (!this.finish('A', r.u16(0), r.u32(2))) return;
          if (!this.knobs.withholdInstallAck) this.ack('5382', Uint8Array.of(1));
          this.afterInstall();
        },
      },
    ];
  }

  /**
   * Transport B: a write to the management characteristic whose action is 16 to 19. Answers false when the
   * request is not a firmware action (the caller handles it).
   */
  action(b: Uint8Array, withResponse: boolean, target: string, maxChunk: number): boolean {
    if (b.length < 4) return false;
    const r = new Reader(b);
    const action = r.u32(0);
    if (action < FW_ACTION.maxChunk || action > FW_ACTION.install) return false;
    if (withResponse) this.host.protocolError(`firmware B: action ${action} written with response`);
    const reply = (ok: boolean, payload?: Uint8Array) => this.ack('5431', encodeManagementReply(action, ok, payload));
    const need = action === FW_ACTION.maxChunk ? 4 : action === FW_ACTION.chunk ? 9 : 8;
    if (action === FW_ACTION.chunk ? b.length < need : b.length !== need) {
      this.host.protocolError(`firmware B: action ${action} of ${b.length} bytes`);
      reply(false);
      return true;
    }
    const limit = Math.min(A_LIMIT, maxChunk);
    switch (action) {
      case FW_ACTION.maxChunk:
        reply(true, new Writer().u32(limit).done());
        break;
      case FW_ACTION.start:
        reply(this.begin({ transport: 'B', target, firstIndex: 1, chunkLimit: limit, count: r.u32(4) }));
        break;
      case FW_ACTION.chunk: {
        const index = r.u32(4);
        const ok = this.chunk('B', index, b.subarray(8));
        if (index !== this.knobs.dropChunkAck) reply(ok);
        break;
      }
      case FW_ACTION.install: {
        const ok = this.finish('B', null, r.u32(4));
        if (!ok || !this.knobs.withholdInstallAck) reply(ok);
        if (ok) this.afterInstall();
        break;
      }
    }
    return true;
  }

  /** Transport C: boards through the instrument; `hasBoard` says whether a board of a type is attached. */
  boardCharacteristics(hasBoard: (type: number) => boolean): CharHandler[] {
    const service = '5300';
    const noResponse = (what: string, withResponse: boolean) => {
      if (withResponse) this.host.protocolError(`firmware C: ${what} written with response`);
    };
    return [
      {
        id: '5383', service, properties: WN | N,
        write: (b, withResponse) => {
          noResponse('start', withResponse);
          if (b.length !== 5) { this.host.protocolError(`firmware C: start of ${b.length} bytes`); return; }
          const type = b[4]!;
          const target = BOARD_FIRMWARE_NAME[type];
          if (!target || !hasBoard(type)) { this.host.protocolError(`firmware C: start for board type ${type}, which is not attached`); return; }
          if (this.begin({ transport: 'C', target, firstIndex: 0, chunkLimit: C_LIMIT, count: new Reader(b).u32(0) })) this.ack('5383', Uint8Array.of(1));
        },
      },
      {
        id: '5384', service, properties: WN | N,
        write: (b, withResponse) => {
          noResponse('chunk', withResponse);
          if (b.length < 8 || b[2] !== b.length - 8 || b.subarray(3, 8).some((x) => x !== 0)) {
            this.host.protocolError(`firmware C: chunk record of ${b.length} bytes`);
            return;
          }
          const index = (b[0]! << 8) | b[1]!;
          let bytes: Uint8Array;
          try {
            bytes = fromBase64Strict(new TextDecoder('latin1').decode(b.subarray(8)));
          } catch {
            this.host.protocolError(`firmware C: chunk ${index} is not strict base64`);
            return;
          }
          if (this.chunk('C', index, bytes) && index !== this.knobs.dropChunkAck) this.ack('5384', Uint8Array.of(1));
        },
      },
      {
        id: '5385', service, properties: WN | N,
        write: (b, withResponse) => {
          noResponse('install', withResponse);
          if (b.length !== 6) { this.host.protocolError(`firmware C: install of ${b.length} bytes`); return; }
          const r = new Reader(b);
          if (!this.finish('C', r.u16(0), r.u32(2))) return;
          if (!this.knobs.withholdInstallAck) this.ack('5385', Uint8Array.of(1));
          this.afterInstall();
        },
      },
    ];
  }

  /** Transports D and E over the WebSocket: the start. */
  wsStart(transport: 'D' | 'E', target: string, count: number | null): boolean {
    return this.begin({ transport, target, firstIndex: transport === 'D' ? 1 : 0, chunkLimit: transport === 'D' ? 10240 : 180, count });
  }

  /**
   * A raw chunk text ("ufc007 …" or "aufc7 …"): null when the text is not one, else whether the chunk was
   * taken and whether its acknowledgement goes out.
   */
  wsChunk(text: string, fw: { threeDigits: boolean }): { ok: boolean; ack: boolean } | null {
    const m = /^(a?)ufc(\d+) (.*)$/s.exec(text);
    if (!m) return null;
    const transport = m[1] ? 'E' : 'D';
    const digits = m[2]!;
    const index = Number(digits);
    const expected = transport === 'D' ? String(index).padStart(fw.threeDigits ? 3 : 2, '0') : String(index);
    if (digits !== expected) {
      this.host.protocolError(`firmware ${transport}: chunk index written as ${digits} where ${expected} belongs`);
      return { ok: false, ack: true };
    }
    let bytes: Uint8Array;
    try {
      bytes = fromBase64Strict(m[3]!);
    } catch {
      this.host.protocolError(`firmware ${transport}: chunk ${index} is not strict base64`);
      return { ok: false, ack: true };
    }
    const ok = this.chunk(transport, index, bytes);
    return { ok, ack: index !== this.knobs.dropChunkAck };
  }

  /** Transports D and E: the install; true for a good image. */
  wsInstall(transport: 'D' | 'E', count: unknown, crc: unknown): boolean {
    if (typeof count !== 'number' || typeof crc !== 'number') {
      this.host.protocolError(`firmware ${transport}: install with ${JSON.stringify({ count, crc })}`);
      this.session = null;
      return false;
    }
    return this.finish(transport, count, crc);
  }

  /** Runs the device's side of a good install after its acknowledgement went out. */
  wsInstalled(): void {
    this.afterInstall();
  }
}
