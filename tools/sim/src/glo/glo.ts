// A Garmin GLO receiver on the BlueZ-compatible service: a paired classic device that offers the serial-port
// service and, while the host holds the serial link open, sends GGA and RMC sentences with their checksums at a
// set rate. Knobs make it misbehave the ways a serial link can: sentences split over writes or packed into one,
// CR CR LF endings, bytes that are no UTF-8, a character split between writes, silence, closing the link, and a
// 10 000-byte line.
import { hex } from '../codec/bytes.js';
import { ControlConnection, type ServiceEvent } from '../adapters/bluez.js';

/** The checksum of an NMEA sentence body (what lies between "$" and "*"): XOR of its characters, two hex digits. */
export function nmeaChecksum(body: string): string {
  let x = 0;
  for (const ch of Buffer.from(body, 'latin1')) x ^= ch;
  return x.toString(16).toUpperCase().padStart(2, '0');
}

export const sentence = (body: string): string => `$${body}*${nmeaChecksum(body)}`;

export interface GloKnobs {
  /** Sentence pairs (GGA, RMC) per second. */
  rateHz: number;
  /** "\r\n" normally; "\r\r\n" as some receivers end lines. */
  lineEnding: string;
  /** Each sentence in two writes. */
  split: boolean;
  /** A tick's sentences in one write. */
  packed: boolean;
  /** A byte 0xFF inside each GGA sentence. */
  badUtf8: boolean;
  /** An "é" whose two bytes go in two writes, in a sentence of its own. */
  splitMultibyte: boolean;
  /** Sends nothing (the link stays open). */
  silent: boolean;
  /** Closes the link after this many ticks. */
  closeAfterTicks: number | null;
  /** One 10 000-byte line before the sentences of the first tick. */
  longLine: boolean;
}

export const DEFAULT_KNOBS: GloKnobs = {
  rateHz: 1, lineEnding: '\r\n', split: false, packed: false, badUtf8: false, splitMultibyte: false, silent: false,
  closeAfterTicks: null, longLine: false,
};

/** The sentences of tick `n`: a GGA and an RMC whose time field counts the ticks. */
export function sentencesOf(n: number): string[] {
  const t = String(123519 + n).padStart(6, '0');
  return [
    sentence(`GPGGA,${t},4807.038,N,01131.000,E,1,08,0.9,545.4,M,46.9,M,,`),
    sentence(`GPRMC,${t},A,4807.038,N,01131.000,E,022.4,084.4,230394,003.1,W`),
  ];
}

/** The writes of tick `n` under the knobs, as bytes. */
export function writesOf(n: number, k: GloKnobs): Uint8Array[] {
  if (k.silent) return [];
  const lines: Uint8Array[] = [];
  if (k.longLine && n === 0) lines.push(Buffer.from('x'.repeat(10_000) + k.lineEnding, 'latin1'));
  for (const s of sentencesOf(n)) {
    let bytes = Buffer.from(s + k.lineEnding, 'latin1');
    if (k.badUtf8 && s.startsWith('$GPGGA')) bytes = Buffer.concat([bytes.subarray(0, 7), Buffer.from([0xff]), bytes.subarray(7)]);
    lines.push(bytes);
  }
  const writes: Uint8Array[] = [];
  if (k.packed) writes.push(Buffer.concat(lines));
  else if (k.split) for (const l of lines) writes.push(l.subarray(0, 12), l.subarray(12));
  else writes.push(...lines);
  if (k.splitMultibyte) {
    const e = Buffer.from(`$GPTXT,caf\u00e9${k.lineEnding}`, 'utf8');
    const at = e.indexOf(0xc3) + 1;
    writes.push(e.subarray(0, at), e.subarray(at));
  }
  return writes;
}

/** The receiver on the service. `sent` holds every write; `errors` what went wrong between it and the service. */
export class GloReceiver {
  readonly sent: Uint8Array[] = [];
  readonly errors: string[] = [];
  private timer: NodeJS.Timeout | null = null;
  private tick = 0;

  private constructor(private conn: ControlConnection, readonly address: string, readonly knobs: GloKnobs) {}

  static async attach(control: string, address: string, knobs: Partial<GloKnobs> = {}, name = 'GLO 4A1B'): Promise<GloReceiver> {
    const conn = await ControlConnection.open(control);
    const self = new GloReceiver(conn, address, { ...DEFAULT_KNOBS, ...knobs });
    conn.onEvent = (e) => self.handle(e as ServiceEvent & { open?: boolean });
    conn.onError = (t) => self.errors.push(t);
    try {
      await conn.call('add_device', {
        device: { address, name, rssi: -55, transport: 'bredr', paired: true, pairing: 'pin', uuids: ['1101'] },
      });
      await conn.call('attach', { address, chars: [] });
    } catch (e) {
      conn.close();
      throw e;
    }
    return self;
  }

  async close(): Promise<void> {
    this.stop();
    try {
      await this.conn.call('detach', { address: this.address });
      await this.conn.call('remove_device', { address: this.address });
    } catch (e) {
      if (!/control socket closed/.test((e as Error).message)) this.errors.push((e as Error).message);
    }
    this.conn.close();
  }

  private handle(e: { event: string; open?: boolean }): void {
    if ((e.event as string) !== 'serial' || e.open === undefined) return;
    if (e.open) this.start();
    else this.stop();
  }

  private start(): void {
    this.stop();
    this.tick = 0;
    this.send();
    this.timer = setInterval(() => this.send(), 1000 / this.knobs.rateHz);
    this.timer.unref();
  }

  private stop(): void {
    if (this.timer) clearInterval(this.timer);
    this.timer = null;
  }

  private send(): void {
    const n = this.tick++;
    if (this.knobs.closeAfterTicks !== null && n >= this.knobs.closeAfterTicks) {
      this.stop();
      this.request('serial_close', { address: this.address });
      return;
    }
    for (const w of writesOf(n, this.knobs)) {
      this.sent.push(w);
      this.request('serial_write', { address: this.address, value: hex(w) });
    }
  }

  private request(op: string, fields: Record<string, unknown>): void {
    this.conn.call(op, fields).catch((err: Error) => {
      if (!/control socket closed|no serial link/.test(err.message)) this.errors.push(`${op}: ${err.message}`);
    });
  }
}
