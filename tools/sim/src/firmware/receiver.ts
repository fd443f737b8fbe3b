// Reassembles a firmware upload and checks it: chunk indices from the transport's first without gap or repeat,
// chunk lengths, the count, the CRC-32 and that the image is one of ours for the right firmware.
import type { TrafficRecord } from '../record.js';
import { crc32, readFirmwareImage } from './image.js';

export type FwTransportName = 'A' | 'B' | 'C' | 'D' | 'E';

export interface FwInstall {
  transport: FwTransportName;
  /** The firmware name the upload was for. */
  target: string;
  version: string | null;
  chunks: number;
  bytes: number;
  ok: boolean;
  reason?: string;
}

/** Fault knobs of a firmware receiver. */
export interface FwKnobs {
  refuseStart?: boolean;
  /** The acknowledgement of the chunk with this index is never sent. */
  dropChunkAck?: number;
  withholdInstallAck?: boolean;
  /** Extra time before every acknowledgement, ms. */
  ackDelayMs?: number;
}

export interface SessionSpec {
  transport: FwTransportName;
  target: string;
  firstIndex: number;
  /** Largest chunk the transport may carry, bytes. */
  chunkLimit: number;
  /** Size announced at start (A), or null. */
  size?: number | null;
  /** Count announced at start (B, C, E), or null. */
  count?: number | null;
}

export class FirmwareSession {
  private parts: Uint8Array[] = [];
  private chunkLength: number | null = null;
  private broken: string | null = null;

  constructor(readonly terms: SessionSpec, private record: TrafficRecord) {}

  get nextIndex(): number { return this.terms.firstIndex + this.parts.length; }

  private fail(text: string): false {
    this.broken ??= text;
    this.record.add({ kind: 'protocolError', text: `firmware ${this.terms.transport}: ${text}` });
    return false;
  }

  /** Takes one chunk; false (and a protocol error) when it breaks the upload's rules. */
  chunk(index: number, bytes: Uint8Array): boolean {
    if (this.broken) return false;
    if (index !== this.nextIndex) return this.fail(`chunk ${index} where ${this.nextIndex} was due`);
    if (bytes.length === 0 || bytes.length > this.terms.chunkLimit) return this.fail(`chunk ${index} of ${bytes.length} bytes (limit ${this.terms.chunkLimit})`);
    // Every chunk but the last has the length of the first; the one after a shorter chunk is out of place.
    if (this.chunkLength !== null && this.parts.at(-1)!.length !== this.chunkLength) return this.fail(`chunk ${index} after a short chunk`);
    if (this.chunkLength !== null && bytes.length > this.chunkLength) return this.fail(`chunk ${index} longer than the first`);
    this.chunkLength ??= bytes.length;
    const announced = this.terms.count;
    if (announced != null && this.parts.length >= announced) return this.fail(`chunk ${index} beyond the ${announced} announced`);
    this.parts.push(bytes.slice());
    return true;
  }

  /** Checks the whole upload against the install's count and CRC. */
  finish(count: number, crc: number): FwInstall {
    const image = new Uint8Array(this.parts.reduce((n, p) => n + p.length, 0));
    let o = 0;
    for (const p of this.parts) (image.set(p, o), (o += p.length));
    const done = (ok: boolean, version: string | null, reason?: string): FwInstall => ({
      transport: this.terms.transport, target: this.terms.target, version, chunks: this.parts.length, bytes: image.length, ok, reason,
    });
    const refuse = (reason: string) => (this.fail(reason), done(false, null, reason));
    if (this.broken) return done(false, null, this.broken);
    if (count !== this.parts.length) return refuse(`install of ${count} chunks after ${this.parts.length}`);
    if (this.terms.count != null && count !== this.terms.count) return refuse(`install of ${count} chunks where ${this.terms.count} were announced`);
    if (this.terms.size != null && image.length !== this.terms.size) return refuse(`${image.length} bytes where ${this.terms.size} were announced`);
    if ((crc >>> 0) !== crc32(image) || crc < 0 || !Number.isInteger(crc)) return refuse(`CRC ${crc} where the image has ${crc32(image)}`);
    const marked = readFirmwareImage(image);
    if (!marked) return refuse('an image that is not a firmware image');
    if (marked.name !== this.terms.target) return refuse(`an image of ${marked.name} for ${this.terms.target}`);
    return done(true, marked.version);
  }
}
