// GFDI messages on the Garmin ML link: length, type word, payload and CRC-16, framed with COBS between two
// zero bytes, and the receiver that splits the notification stream back into checked messages. The host's
// GFDI library produces the same bytes.

/** Message type numbers by name. */
export const GarminMessage = {
  RESPONSE: 5000,
  DOWNLOAD_REQUEST: 5002,
  UPLOAD_REQUEST: 5003,
  FILE_TRANSFER_DATA: 5004,
  CREATE_FILE: 5005,
  SET_FILE_FLAG: 5008,
  FIT_DEFINITION: 5011,
  FIT_DATA: 5012,
  DEVICE_INFORMATION: 5024,
  DEVICE_SETTINGS: 5026,
  SYSTEM_EVENT: 5030,
  SUPPORTED_FILE_TYPES_REQUEST: 5031,
  SYNCHRONIZATION: 5037,
  PROTOBUF_REQUEST: 5043,
  PROTOBUF_RESPONSE: 5044,
  CONFIGURATION: 5050,
  CURRENT_TIME_REQUEST: 5052,
  FILE_TRANSFER_DATA_2: 5054,
  AUTH_NEGOTIATION: 5101,
} as const;

export type GarminMessageName = keyof typeof GarminMessage;

const NAMES = new Map<number, GarminMessageName>(
  (Object.entries(GarminMessage) as [GarminMessageName, number][]).map(([name, type]) => [type, name]),
);

/** The table's name of a message type, or "UNKNOWN_" and the decimal number. */
export function messageName(type: number): string {
  return NAMES.get(type) ?? `UNKNOWN_${type}`;
}

/** One received message. `seq` is there only when the type word was compact. A message whose CRC does not
 *  match is still delivered, with `crcOk` false. */
export interface GfdiMessage {
  type: number;
  seq?: number;
  payload: Uint8Array;
  crcOk: boolean;
}

/** Length field, type word and CRC around the payload. */
export const MESSAGE_OVERHEAD = 6;
/** The length field is 16 bits and counts the whole message. */
export const MAX_PAYLOAD = 0xffff - MESSAGE_OVERHEAD;

// Nibble table of the reflected polynomial 0xA001.
const CRC_NIBBLES: readonly number[] = Array.from({ length: 16 }, (_, n) => {
  let crc = n;
  for (let bit = 0; bit < 4; bit++) crc = crc & 1 ? (crc >>> 1) ^ 0xa001 : crc >>> 1;
  return crc;
});

function crcStep(crc: number, nibble: number): number {
  return ((crc >>> 4) & 0x0fff) ^ CRC_NIBBLES[crc & 0xf] ^ CRC_NIBBLES[nibble & 0xf];
}

/** CRC-16/ARC (reflected 0xA001, initial 0, no final XOR). */
export function crc16(bytes: Uint8Array): number {
  let crc = 0;
  for (const b of bytes) crc = crcStep(crcStep(crc, b & 0x0f), b >>> 4);
  return crc;
}

const FULL_BLOCK = 0xff; // code of a block of 254 data bytes, no zero after it
const BLOCK_DATA = 254;

/** COBS-encodes `bytes` into one frame: 0x00, the encoded body, 0x00. */
export function cobsEncode(bytes: Uint8Array): Uint8Array {
  const out: number[] = [0x00];
  const push = (from: number, to: number) => {
    for (let i = from; i < to; i++) out.push(bytes[i]);
  };
  let pos = 0;
  for (;;) {
    let runEnd = bytes.indexOf(0, pos);
    if (runEnd < 0) runEnd = bytes.length;
    while (runEnd - pos >= BLOCK_DATA) {
      out.push(FULL_BLOCK);
      push(pos, pos + BLOCK_DATA);
      pos += BLOCK_DATA;
    }
    out.push(runEnd - pos + 1);
    push(pos, runEnd);
    if (runEnd >= bytes.length) break;
    pos = runEnd + 1; // step over the zero the code byte stands for
    if (pos >= bytes.length) break;
  }
  if (bytes.length > 0 && bytes[bytes.length - 1] === 0) out.push(0x01);
  out.push(0x00);
  return Uint8Array.from(out);
}

/** Decodes the bytes between two zero delimiters; never reads outside `frame`. */
export function cobsDecodeSegment(frame: Uint8Array): Uint8Array {
  const out: number[] = [];
  let pos = 0;
  while (pos < frame.length) {
    const code = frame[pos++];
    if (code === 0x00) break; // a delimiter ends the frame
    const end = Math.min(pos + code - 1, frame.length);
    for (; pos < end; pos++) out.push(frame[pos]);
    if (code !== FULL_BLOCK && pos < frame.length) out.push(0x00);
  }
  return Uint8Array.from(out);
}

/** The message in COBS-decoded bytes, or null when they are under 6 bytes or the length field is under 6 or
 *  beyond them. Bytes after the length field's end are ignored. */
export function parseFrame(decoded: Uint8Array): GfdiMessage | null {
  if (decoded.length < MESSAGE_OVERHEAD) return null;
  const view = new DataView(decoded.buffer, decoded.byteOffset, decoded.byteLength);
  const length = view.getUint16(0, true);
  if (length < MESSAGE_OVERHEAD || length > decoded.length) return null;
  const word = view.getUint16(2, true);
  const crc = view.getUint16(length - 2, true);
  const message: GfdiMessage = {
    type: word & 0x8000 ? 5000 + (word & 0xff) : word,
    payload: decoded.slice(4, length - 2),
    crcOk: crc16(decoded.subarray(0, length - 2)) === crc,
  };
  if (word & 0x8000) message.seq = (word >>> 8) & 0x7f;
  return message;
}

/** The framed bytes of one message. Throws a RangeError when the payload is longer than MAX_PAYLOAD: its
 *  length would not fit the length field. */
export function encodeMessage(type: number, payload: Uint8Array): Uint8Array {
  if (payload.length > MAX_PAYLOAD) {
    throw new RangeError(`GFDI payload of ${payload.length} bytes is longer than ${MAX_PAYLOAD}`);
  }
  const message = new Uint8Array(payload.length + MESSAGE_OVERHEAD);
  const view = new DataView(message.buffer);
  view.setUint16(0, message.length, true);
  view.setUint16(2, type, true);
  message.set(payload, 4);
  view.setUint16(message.length - 2, crc16(message.subarray(0, message.length - 2)), true);
  return cobsEncode(message);
}

/** The body of the RESPONSE acknowledging a message of type `type`: the type, the status, `extra`. */
export function buildResponseBody(type: number, status = 0, extra: Uint8Array = new Uint8Array(0)): Uint8Array {
  const body = new Uint8Array(3 + extra.length);
  new DataView(body.buffer).setUint16(0, type, true);
  body[2] = status;
  body.set(extra, 3);
  return body;
}

/** Splits received bytes into messages. Owned by one transport, never shared. */
export class GfdiReassembler {
  private buffer: Uint8Array = new Uint8Array(0);

  /** Adds `bytes`; returns the messages whose frames ended in them, in order. Frames that fail the length
   *  checks vanish; bytes after the last zero stay buffered. */
  push(bytes: Uint8Array): GfdiMessage[] {
    const joined = new Uint8Array(this.buffer.length + bytes.length);
    joined.set(this.buffer);
    joined.set(bytes, this.buffer.length);
    const messages: GfdiMessage[] = [];
    let start = 0;
    for (let zero = joined.indexOf(0, start); zero >= 0; zero = joined.indexOf(0, start)) {
      if (zero > start) {
        const message = parseFrame(cobsDecodeSegment(joined.subarray(start, zero)));
        if (message) messages.push(message);
      }
      start = zero + 1;
    }
    this.buffer = joined.slice(start);
    return messages;
  }

  /** Bytes waiting for their closing zero. */
  get buffered(): number {
    return this.buffer.length;
  }

  /** Forgets any partial frame. */
  reset(): void {
    this.buffer = new Uint8Array(0);
  }
}
