// The firmware client's pure parts: CRC-32, descriptors, versions, the chunk texts, the chunked upload and the
// progress it shows.
import { afterEach, describe, expect, it, vi } from 'vitest';
import {
  crc32,
  driveFwUpdate,
  FW_PROGRESS_INTERVAL_MS,
  isNewerVersion,
  parseDescriptor,
  runFwUpdate,
  tarnChunkText,
  type FwTransport,
} from '@/lib/firmware';
import { useStore, type FwUpdateState } from '@/lib/store';

/** A transport that keeps what it was given: the upload's own algorithm, without a link. */
function recorder(chunkSize: number, over: Partial<FwTransport> = {}) {
  const log: { start?: [number, number]; chunks: [number, number][]; install?: [number, number] } = { chunks: [] };
  const t: FwTransport = {
    chunkSize,
    start: async (size, count) => ((log.start = [size, count]), true),
    sendChunk: async (index, bytes) => (log.chunks.push([index, bytes.length]), true),
    install: async (count, crc) => ((log.install = [count, crc]), true),
    close: () => undefined,
    ...over,
  };
  return { t, log };
}

it('crc32 of "123456789" is 0xCBF43926, unsigned, also in JSON', () => {
  const crc = crc32(new TextEncoder().encode('123456789'));
  expect(crc).toBe(0xcbf43926);
  expect(JSON.stringify({ r: crc })).toBe('{"r":3421780262}');
  expect(crc32(new Uint8Array(0))).toBe(0);
});

it.each([
  ['split at 0', 0],
  ['split inside', 4],
  ['split at the end', 9],
])('crc32 taken piece by piece (%s) is the whole one', (_name, at) => {
  const bytes = new TextEncoder().encode('123456789');
  expect(crc32(bytes.subarray(at), crc32(bytes.subarray(0, at)))).toBe(0xcbf43926);
});

describe('runFwUpdate', () => {
  it('1000 bytes at 16: 63 chunks from 1, the last of 8, install 63 with the CRC', async () => {
    const image = Uint8Array.from({ length: 1000 }, (_, i) => i & 0xff);
    const { t, log } = recorder(16);
    const progress: number[] = [];
    expect(await runFwUpdate(image, t, (sent) => progress.push(sent))).toEqual({ ok: true });
    expect(log.start).toEqual([1000, 63]);
    expect(log.chunks).toHaveLength(63);
    expect(log.chunks[0]).toEqual([1, 16]);
    expect(log.chunks.at(-1)).toEqual([63, 8]);
    expect(log.install).toEqual([63, crc32(image)]);
    expect(progress.at(0)).toBe(0);
    expect(progress.at(-1)).toBe(1000);
  });

  it('65535 chunks of 16 go out; one byte more is refused at start before anything is written', async () => {
    const full = recorder(16, { maxChunks: 0xffff });
    expect(await runFwUpdate(new Uint8Array(0xffff * 16), full.t, () => undefined)).toEqual({ ok: true });
    expect(full.log.install?.[0]).toBe(0xffff);
    const over = recorder(16, { maxChunks: 0xffff });
    expect(await runFwUpdate(new Uint8Array(0xffff * 16 + 1), over.t, () => undefined)).toEqual({ ok: false, stage: 'start' });
    expect(over.log).toEqual({ chunks: [] });
  });

  it('an empty image is refused at start, unwritten', async () => {
    const { t, log } = recorder(16);
    expect(await runFwUpdate(new Uint8Array(0), t, () => undefined)).toEqual({ ok: false, stage: 'start' });
    expect(log).toEqual({ chunks: [] });
  });

  it.each([
    ['start', { start: async () => false }, { ok: false, stage: 'start' }],
    ['chunk 3', { sendChunk: async (i: number) => i !== 3 }, { ok: false, stage: 'chunk', index: 3 }],
    ['install', { install: async () => false }, { ok: false, stage: 'install' }],
  ])('a refusal at %s ends there', async (_name, over, outcome) => {
    const { t } = recorder(16, over as Partial<FwTransport>);
    expect(await runFwUpdate(new Uint8Array(100), t, () => undefined)).toEqual(outcome);
  });

  it('the first chunk index follows the transport', async () => {
    const { t, log } = recorder(10, { firstChunk: 0 });
    await runFwUpdate(new Uint8Array(25), t, () => undefined);
    expect(log.chunks).toEqual([[0, 10], [1, 10], [2, 5]]);
  });
});

describe('the progress an update shows', () => {
  afterEach(() => {
    vi.useRealTimers();
    useStore.setState(useStore.getInitialState(), true);
  });

  // 100 chunks of 10 bytes, each taking `stepMs`: quick chunks are shown together at most every 500 ms, slow
  // ones each; the start and the last chunk always show, and the shown progress never lags more than a chunk.
  it.each([
    [30, 1 + 5],
    [150, 1 + 24],
    [600, 1 + 99],
  ])('chunks of %d ms: %d uploading states, then installing and done', async (stepMs, uploading) => {
    vi.useFakeTimers({ toFake: ['performance'] });
    useStore.setState(useStore.getInitialState(), true);
    const shown: (FwUpdateState & { at: number })[] = [];
    const unsubscribe = useStore.subscribe((s, prev) => {
      if (s.fwUpdate !== prev.fwUpdate) shown.push({ ...s.fwUpdate, at: performance.now() });
    });
    const { t, log } = recorder(10, {
      sendChunk: async (index, bytes) => {
        vi.advanceTimersByTime(stepMs);
        log.chunks.push([index, bytes.length]);
        return true;
      },
    });
    expect(await driveFwUpdate(new Uint8Array(1000), t)).toBe(true);
    unsubscribe();

    expect(log.chunks).toHaveLength(100);
    const up = shown.filter((s) => s.phase === 'uploading');
    expect(up).toHaveLength(uploading);
    expect(up[0]).toMatchObject({ progress: 0, at: 0 });
    for (let k = 1; k < up.length; k++) {
      expect(up[k]!.at - up[k - 1]!.at).toBeGreaterThanOrEqual(FW_PROGRESS_INTERVAL_MS);
      expect(up[k]!.at - up[k - 1]!.at).toBeLessThan(FW_PROGRESS_INTERVAL_MS + stepMs);
      expect(up[k]!.progress).toBeCloseTo(up[k]!.at / stepMs / 100);
    }
    expect(shown.slice(-2)).toMatchObject([
      { phase: 'installing', progress: 1, at: 100 * stepMs },
      { phase: 'done', progress: 1 },
    ]);
  });
});

it.each([
  ['0.5.0', 7, 'ufc07 '],
  ['0.5.1', 7, 'ufc007 '],
  ['0.9.0', 1234, 'ufc1234 '],
])('a network chunk on %s with index %d starts %j', (fw, index, start) => {
  expect(tarnChunkText(fw, index, Uint8Array.of(1, 2, 3))).toBe(`${start}AQID`);
});

describe('descriptors and versions', () => {
  it.each([
    ['{"version":"0.9.1","notes":"n","pub_date":"d"}', { version: '0.9.1', notes: 'n', pubDate: 'd' }],
    [' cb({"version":"0.9.1"}); ', { version: '0.9.1', notes: '', pubDate: '' }],
    ['jQuery123.x_y({"version":"1.0.0","notes":5})', { version: '1.0.0', notes: '', pubDate: '' }],
    ['{"notes":"no version"}', null],
    ['{"version":1.2}', null],
    ['<html>', null],
    ['alert(1)', null],
    ['cb(alert(1))', null],
  ])('%j reads %j', (body, release) => expect(parseDescriptor(body)).toEqual(release));

  it.each([
    ['1.2.10', '1.2.9', true],
    ['1.2', '1.2.0', false],
    ['1.2.0', '1.2.0', false],
    ['0.9.1', '0.9.0', true],
    ['0.9.0', '0.10.0', false],
    ['1.0.0', '0.0', true],
    ['x.1.0', '0.0.0', true],
    ['x.0.0', '0.0.0', false],
  ])('isNewerVersion(%s, %s) = %s', (candidate, installed, newer) => expect(isNewerVersion(candidate, installed)).toBe(newer));
});
