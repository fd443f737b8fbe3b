// Uploads an image in chunks through a transport and installs it with the image's CRC-32.
import { crc32 } from '../bytes/crc32';

export interface FwTransport {
  /** Bytes of image per chunk. */
  chunkSize: number;
  /** Index of the first chunk (1 when not given). */
  firstChunk?: number;
  /** The largest chunk count the transport's counters carry. */
  maxChunks?: number;
  start(size: number, count: number): Promise<boolean>;
  sendChunk(index: number, bytes: Uint8Array): Promise<boolean>;
  install(count: number, crc: number): Promise<boolean>;
  close(): void;
}

export type FwOutcome = { ok: true } | { ok: false; stage: 'start' } | { ok: false; stage: 'chunk'; index: number } | { ok: false; stage: 'install' };

/**
 * Start, every chunk, install. An empty image, or one whose chunk count the transport cannot carry, is refused
 * at "start" before anything is written: it would install nothing, or a wrapped counter would install the
 * wrong image.
 */
export async function runFwUpdate(
  image: Uint8Array,
  transport: FwTransport,
  progress: (sent: number, size: number) => void,
): Promise<FwOutcome> {
  const size = image.length;
  const { chunkSize } = transport;
  const count = Math.ceil(size / chunkSize);
  if (size === 0 || count > (transport.maxChunks ?? Number.MAX_SAFE_INTEGER)) return { ok: false, stage: 'start' };
  const crc = crc32(image);
  if (!(await transport.start(size, count))) return { ok: false, stage: 'start' };
  progress(0, size);
  const first = transport.firstChunk ?? 1;
  for (let i = 0; i < count; i++) {
    const end = Math.min(size, (i + 1) * chunkSize);
    if (!(await transport.sendChunk(first + i, image.subarray(i * chunkSize, end)))) return { ok: false, stage: 'chunk', index: first + i };
    progress(end, size);
  }
  return (await transport.install(count, crc)) ? { ok: true } : { ok: false, stage: 'install' };
}
