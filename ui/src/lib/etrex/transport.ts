// The Garmin ML link of the interface's own GFDI session: pairing, connection, the characteristic pair,
// registration of the GFDI service, writes in pieces and the reassembled messages coming back.
import { b64ToBytes, dataViewToB64, getBleManager, type BleManager, type Subscription } from '@/lib/ble';
import { GfdiReassembler, type GfdiMessage } from '@/lib/gfdi';
import { ensureBonded } from './native';

export const GARMIN_ML_SERVICE = '6a4e2800-667b-11e3-949a-0800200c9a66';
/** The ML characteristic of a 16-bit code. */
export const mlCharacteristic = (code: number) => `6a4e${code.toString(16).padStart(4, '0')}-667b-11e3-949a-0800200c9a66`;
const RECEIVE_CODES = [0x2810, 0x2811, 0x2812, 0x2813, 0x2814];
const SEND_CODE_OFFSET = 0x10;
/** Each write is the handle byte and at most 19 bytes of the framed message. */
const PIECE_BYTES = 19;
const CONNECT_TIMEOUT_MS = 12_000;
export const REGISTER_RETRY_MS = 1200;
export const DEFAULT_OPEN_TIMEOUT_MS = 60_000;

const ML_REGISTER = 0;
const ML_REGISTER_RESPONSE = 1;
const ML_CLOSE_ALL = 5;
const GFDI_SERVICE = 1;

/** An ML management message: handle 0, the kind, client id 2, the service number. */
export function mlManagementMessage(kind: number, service: number): Uint8Array {
  const message = new Uint8Array(13);
  message[1] = kind;
  message[2] = 2;
  new DataView(message.buffer).setUint16(10, service, true);
  return message;
}

export interface OpenOptions {
  autoConnect?: boolean;
  timeoutMs?: number;
}

type FrameListener = (message: GfdiMessage) => void;

const toB64 = (bytes: Uint8Array) => dataViewToB64(new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength));

export class GarminTransport {
  receiveUuid = '';
  sendUuid = '';
  gfdiHandle: number | null = null;
  private serviceUuid = GARMIN_ML_SERVICE;
  private readonly reassembler = new GfdiReassembler();
  private readonly listeners = new Set<FrameListener>();
  private subscriptions: Subscription[] = [];
  private sendChain: Promise<unknown> = Promise.resolve();
  private registration: { done: (error?: Error) => void; timer: ReturnType<typeof setTimeout> | null } | null = null;

  constructor(
    readonly deviceId: string,
    private readonly ble: BleManager = getBleManager(),
    private readonly bond: (deviceId: string) => Promise<void> = ensureBonded,
  ) {}

  async open({ autoConnect = false, timeoutMs = DEFAULT_OPEN_TIMEOUT_MS }: OpenOptions = {}): Promise<void> {
    await this.bond(this.deviceId);
    try {
      await this.ble.connectToDevice(this.deviceId, { autoConnect: false, timeout: CONNECT_TIMEOUT_MS });
    } catch (err) {
      if (!autoConnect) throw err;
      await this.ble.connectToDevice(this.deviceId, { autoConnect: true });
    }
    const device = await this.ble.discoverAllServicesAndCharacteristicsForDevice(this.deviceId);
    const ml = (await device.services()).find((s) => s.uuid.toLowerCase() === GARMIN_ML_SERVICE);
    if (!ml) throw new Error('Garmin ML service not found on device');
    const uuids = new Set((await ml.characteristics()).map((c) => c.uuid.toLowerCase()));
    const code = RECEIVE_CODES.find((c) => uuids.has(mlCharacteristic(c)) && uuids.has(mlCharacteristic(c + SEND_CODE_OFFSET)));
    if (code === undefined) throw new Error('Garmin ML characteristic pair not found');
    this.serviceUuid = ml.uuid;
    this.receiveUuid = mlCharacteristic(code);
    this.sendUuid = mlCharacteristic(code + SEND_CODE_OFFSET);

    this.subscriptions = [
      this.ble.onDeviceDisconnected(this.deviceId, () => this.cleanUp()),
      this.ble.monitorCharacteristicForDevice(this.deviceId, this.serviceUuid, this.receiveUuid, (error, value) => {
        if (!error && value?.value) this.onValue(b64ToBytes(value.value));
      }),
    ];
    await this.register(timeoutMs);
  }

  /** CLOSE_ALL then REGISTER every 1200 ms until the device gives a handle or the time is up. */
  private register(timeoutMs: number): Promise<void> {
    // A duration, on the monotonic clock: a time sync setting the clock back must not stretch it.
    const deadline = performance.now() + timeoutMs;
    return new Promise<void>((resolve, reject) => {
      const registration: NonNullable<GarminTransport['registration']> = {
        timer: null,
        done: (error) => {
          if (registration.timer) clearTimeout(registration.timer);
          if (this.registration === registration) this.registration = null;
          if (error) reject(error);
          else resolve();
        },
      };
      this.registration = registration;
      const attempt = async () => {
        registration.timer = null;
        if (this.registration !== registration || this.gfdiHandle !== null) return;
        if (performance.now() >= deadline) return registration.done(new Error('GFDI registration timed out'));
        // One write after the other: each write is its own host task, and two issued together can swap.
        await this.writeIgnoringFailure(mlManagementMessage(ML_CLOSE_ALL, 0));
        await this.writeIgnoringFailure(mlManagementMessage(ML_REGISTER, GFDI_SERVICE));
        if (this.registration === registration) registration.timer = setTimeout(attempt, REGISTER_RETRY_MS);
      };
      void attempt();
    });
  }

  private async writeIgnoringFailure(bytes: Uint8Array) {
    try {
      await this.write(bytes);
    } catch {
      // The next attempt writes it again.
    }
  }

  private write(bytes: Uint8Array) {
    return this.ble.writeCharacteristicWithoutResponseForDevice(this.deviceId, this.serviceUuid, this.sendUuid, toB64(bytes));
  }

  private onValue(bytes: Uint8Array) {
    if (bytes.length === 0) return;
    if (bytes[0] === 0) {
      if (bytes.length >= 15 && bytes[1] === ML_REGISTER_RESPONSE && bytes[12] === 0) {
        this.gfdiHandle = bytes[13]!;
        this.registration?.done();
      }
      return;
    }
    if (bytes[0] !== this.gfdiHandle) return;
    for (const message of this.reassembler.push(bytes.subarray(1))) {
      for (const listener of [...this.listeners]) listener(message);
    }
  }

  /** Writes one framed message in pieces behind the messages before it; a failed one does not stop the rest. */
  sendMessage(framed: Uint8Array): Promise<void> {
    const sent = this.sendChain.then(() => this.writePieces(framed));
    this.sendChain = sent.catch(() => undefined);
    return sent;
  }

  private async writePieces(framed: Uint8Array) {
    for (let at = 0; at < framed.length; at += PIECE_BYTES) {
      const handle = this.gfdiHandle;
      if (handle === null) throw new Error('GFDI not registered');
      const piece = framed.subarray(at, at + PIECE_BYTES);
      const write = new Uint8Array(piece.length + 1);
      write[0] = handle;
      write.set(piece, 1);
      // Each piece waits for the one before, so the device receives them in order.
      await this.write(write);
    }
  }

  onFrame(listener: FrameListener): () => void {
    this.listeners.add(listener);
    return () => void this.listeners.delete(listener);
  }

  private cleanUp() {
    for (const s of this.subscriptions) s.remove();
    this.subscriptions = [];
    this.reassembler.reset();
    this.listeners.clear();
    this.gfdiHandle = null;
    // A link gone before a handle arrived cannot register any more.
    this.registration?.done(new Error('GFDI registration timed out'));
  }

  async close(): Promise<void> {
    this.cleanUp();
    try {
      await this.ble.cancelDeviceConnection(this.deviceId);
    } catch {
      // Already gone.
    }
  }
}
