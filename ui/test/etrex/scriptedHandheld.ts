// A scripted handheld at the Bluetooth LE manager's boundary, with a GFDI codec of its own: it records what the
// session writes (as hex, and as decoded messages), answers registration when told to, and sends messages
// and raw notifications on the test's word. Writes can complete after a seeded random delay, as host tasks do.
import type { BleListener, BleManager, CharacteristicValue, MonitorSubscription } from '@/lib/ble';

export const ML_SERVICE = '6a4e2800-667b-11e3-949a-0800200c9a66';
export const ml = (code: number) => `6a4e${code.toString(16)}-667b-11e3-949a-0800200c9a66`;

const hexOf = (bytes: Uint8Array) => Array.from(bytes, (b) => b.toString(16).padStart(2, '0')).join('');
export const bytesOf = (hex: string) => Uint8Array.from(hex.replace(/\s+/g, '').match(/../g) ?? [], (p) => parseInt(p, 16));

function crc16Arc(bytes: Uint8Array): number {
  let crc = 0;
  for (const byte of bytes) {
    crc ^= byte;
    for (let bit = 0; bit < 8; bit++) crc = crc & 1 ? (crc >>> 1) ^ 0xa001 : crc >>> 1;
  }
  return crc;
}

/** length, type, payload, CRC; COBS between zeros. */
export function frame(type: number, payload: Uint8Array): Uint8Array {
  const raw = new Uint8Array(payload.length + 6);
  const view = new DataView(raw.buffer);
  view.setUint16(0, raw.length, true);
  view.setUint16(2, type, true);
  raw.set(payload, 4);
  view.setUint16(raw.length - 2, crc16Arc(raw.subarray(0, raw.length - 2)), true);
  const out = [0];
  let block: number[] = [];
  for (const b of raw) {
    if (b === 0 || block.length === 254) {
      out.push(block.length + 1, ...block);
      block = [];
      if (b === 0) continue;
    }
    block.push(b);
  }
  out.push(block.length + 1, ...block, 0);
  return Uint8Array.from(out);
}

function unframe(encoded: Uint8Array): { type: number; payload: Uint8Array } | null {
  const raw: number[] = [];
  for (let at = 0; at < encoded.length; ) {
    const code = encoded[at++]!;
    for (let i = 1; i < code && at < encoded.length; i++) raw.push(encoded[at++]!);
    if (code < 0xff && at < encoded.length) raw.push(0);
  }
  if (raw.length < 6) return null;
  const bytes = Uint8Array.from(raw);
  const view = new DataView(bytes.buffer);
  return { type: view.getUint16(2, true), payload: bytes.slice(4, view.getUint16(0, true) - 2) };
}

const toB64 = (bytes: Uint8Array) => btoa(String.fromCharCode(...bytes));
const fromB64 = (text: string) => Uint8Array.from(atob(text), (c) => c.charCodeAt(0));

export interface HandheldOptions {
  services?: { uuid: string; characteristics: string[] }[];
  /** The handle given in answer to REGISTER; null never answers. */
  handle?: number | null;
  /** Seed of the write delays (0 to 30 ms); none completes writes at once. */
  jitterSeed?: number;
  connectFails?: number;
  /** Files served on DOWNLOAD_REQUEST by index, as zlib streams; the size is announced, chunks of 200 bytes. */
  files?: Record<number, { stream: Uint8Array; size: number }>;
}

export class ScriptedHandheld {
  readonly writes: string[] = [];
  readonly messages: { type: number; payload: string }[] = [];
  readonly connects: unknown[] = [];
  cancelled = 0;
  private monitor: BleListener<CharacteristicValue> | null = null;
  private disconnectListeners = new Set<() => void>();
  private inbound: number[] = [];
  private random: () => number;
  private connectFailures: number;

  constructor(readonly id: string, private readonly options: HandheldOptions = {}) {
    let seed = options.jitterSeed ?? 0;
    this.random = () => ((seed = (seed * 1103515245 + 12345) >>> 0) / 2 ** 32);
    this.connectFailures = options.connectFails ?? 0;
  }

  private get services() {
    return this.options.services ?? [{ uuid: ML_SERVICE.toUpperCase(), characteristics: [ml(0x2810), ml(0x2820)] }];
  }

  /** A GFDI message from the handheld, in notifications of at most 20 bytes. */
  send(type: number, payload: Uint8Array, handle = this.options.handle ?? 7) {
    const framed = frame(type, payload);
    for (let at = 0; at < framed.length; at += 19) this.notify(Uint8Array.of(handle, ...framed.subarray(at, at + 19)));
  }

  notify(bytes: Uint8Array) {
    this.monitor?.(null, { uuid: ml(0x2810), value: toB64(bytes) });
  }

  dropLink() {
    for (const l of [...this.disconnectListeners]) l();
  }

  /** Messages of one type the session sent, payloads as hex. */
  sent(type: number): string[] {
    return this.messages.filter((m) => m.type === type).map((m) => m.payload);
  }

  private received(bytes: Uint8Array) {
    this.writes.push(hexOf(bytes));
    if (bytes[0] === 0) {
      // CLOSE_ALL and REGISTER; REGISTER (kind 0) for GFDI is answered with the handle.
      if (bytes[1] === 0 && this.options.handle !== null) {
        const answer = new Uint8Array(15);
        answer[1] = 1;
        answer[13] = this.options.handle ?? 7;
        queueMicrotask(() => this.notify(answer));
      }
      return;
    }
    for (const b of bytes.subarray(1)) {
      if (b !== 0) this.inbound.push(b);
      else if (this.inbound.length) {
        const message = unframe(Uint8Array.from(this.inbound));
        this.inbound = [];
        if (message) {
          this.messages.push({ type: message.type, payload: hexOf(message.payload) });
          if (message.type === 5002) queueMicrotask(() => this.serveFile(message.payload));
        }
      }
    }
  }

  private serveFile(request: Uint8Array) {
    const index = request[0]! | (request[1]! << 8);
    const file = this.options.files?.[index];
    if (!file) return;
    const answer = new Uint8Array(8);
    const view = new DataView(answer.buffer);
    view.setUint16(0, 5002, true);
    view.setUint32(4, file.size, true);
    this.send(5000, answer);
    for (let at = 0, seq = 0; at < file.stream.length; at += 200, seq++) {
      const data = file.stream.subarray(at, at + 200);
      const chunk = new Uint8Array(8 + data.length);
      chunk[0] = seq & 0xff;
      chunk.set(data, 8);
      this.send(5054, chunk);
    }
  }

  manager(): BleManager {
    const refuse = () => Promise.reject(new Error('not used by this session'));
    const device = {
      id: this.id,
      name: 'eTrex 32x',
      rssi: -50,
      services: async () =>
        this.services.map((s) => ({
          uuid: s.uuid,
          characteristics: async () => s.characteristics.map((uuid) => ({ uuid, value: null })),
        })),
      requestMTU: async () => device,
    };
    return {
      startDeviceScan: refuse,
      stopDeviceScan: async () => undefined,
      connectToDevice: async (_id, options) => {
        this.connects.push(options);
        if (this.connectFailures-- > 0) throw new Error('Device connection timed out');
        return device;
      },
      discoverAllServicesAndCharacteristicsForDevice: async () => device,
      onDeviceDisconnected: (_id, listener) => {
        const l = () => listener(null, device);
        this.disconnectListeners.add(l);
        return { remove: () => void this.disconnectListeners.delete(l) };
      },
      cancelDeviceConnection: async () => {
        this.cancelled++;
        return device;
      },
      isDeviceConnected: async () => true,
      requestMTUForDevice: async () => device,
      servicesForDevice: refuse,
      characteristicsForDevice: refuse,
      descriptorsForDevice: refuse,
      readCharacteristicForDevice: refuse,
      writeCharacteristicWithResponseForDevice: refuse,
      writeCharacteristicWithoutResponseForDevice: (_id, _service, _char, value) => {
        const bytes = fromB64(value);
        if (this.options.jitterSeed === undefined) {
          this.received(bytes);
          return Promise.resolve({ uuid: _char, value });
        }
        return new Promise((resolve) =>
          setTimeout(() => {
            this.received(bytes);
            resolve({ uuid: _char, value });
          }, Math.floor(this.random() * 30)),
        );
      },
      readDescriptorForDevice: refuse,
      writeDescriptorForDevice: refuse,
      monitorCharacteristicForDevice: (_id, _service, _char, listener): MonitorSubscription => {
        this.monitor = listener;
        return { remove: () => void (this.monitor = null), subscribed: Promise.resolve(true) };
      },
    };
  }
}
