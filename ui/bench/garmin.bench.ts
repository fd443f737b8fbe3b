import { zlibSync } from 'fflate';
import { bench, describe } from 'vitest';
import { GarminConnection } from '@/lib/etrex/connection';
import type { GarminTransport } from '@/lib/etrex/transport';
import type { GfdiMessage } from '@/lib/gfdi';

const FILE_BYTES = 1024 * 1024;
const CHUNK_BYTES = 500;
let seed = 7;
const file = new Uint8Array(FILE_BYTES).map((_, i) => (i % 3 === 0 ? (seed = (seed * 1103515245 + 12345) >>> 0) >>> 24 : i & 0x3f));
const stream = zlibSync(file);

/** A transport that hands the session's frames straight in and takes its writes without a link. */
function directTransport() {
  let listener: (m: GfdiMessage) => void = () => undefined;
  const transport = {
    onFrame: (l: (m: GfdiMessage) => void) => ((listener = l), () => undefined),
    sendMessage: () => Promise.resolve(),
    close: () => Promise.resolve(),
  } as unknown as GarminTransport;
  return { transport, deliver: (m: GfdiMessage) => listener(m) };
}

/** One download of the file: the session's frames delivered straight in, the size announced or not. */
async function download(announceSize: boolean) {
  const { transport, deliver } = directTransport();
  const connection = new GarminConnection('bench', transport);
  (connection as unknown as { unlisten: unknown }).unlisten = transport.onFrame((m) => (connection as unknown as { onMessage(m: GfdiMessage): void }).onMessage(m));
  const got = connection.downloadFile(3);
  if (announceSize) {
    const answer = new Uint8Array(8);
    new DataView(answer.buffer).setUint16(0, 5002, true);
    new DataView(answer.buffer).setUint32(4, FILE_BYTES, true);
    deliver({ type: 5000, payload: answer, crcOk: true });
  }
  for (let at = 0, seq = 0; at < stream.length; at += CHUNK_BYTES, seq++) {
    const payload = new Uint8Array(8 + Math.min(CHUNK_BYTES, stream.length - at));
    payload[0] = seq & 0xff;
    payload.set(stream.subarray(at, at + CHUNK_BYTES), 8);
    deliver({ type: 5054, payload, crcOk: true });
  }
  await got;
}

describe(`file download, ${FILE_BYTES} bytes inflated from ${stream.length} in ${CHUNK_BYTES}-byte chunks`, () => {
  bench('downloadFile, size announced', () => download(true));
  // Without a size the end is found from the stream itself: still one inflate pass, not one per chunk.
  bench('downloadFile, no size announced', () => download(false));
});
