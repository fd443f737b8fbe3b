import { zlibSync } from 'fflate';
import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest';
import { DOWNLOAD_LIMIT_MS, GarminConnection, type LinkLogRecord } from '@/lib/etrex/connection';
import { parseDirectory } from '@/lib/etrex/fileTransfer';
import { GarminTransport } from '@/lib/etrex/transport';
import { concat } from '@/lib/bytes/concat';
import { pbBytes, pbVarint, wrapSmartMessage } from '@/lib/gfdi';
import { ScriptedHandheld, bytesOf } from './scriptedHandheld';

const RESPONSE = 5000;
const DOWNLOAD_REQUEST = 5002;
const DEVICE_INFORMATION = 5024;
const PROTOBUF_REQUEST = 5043;
const PROTOBUF_RESPONSE = 5044;
const FILE_TRANSFER_DATA_2 = 5054;
const hex = (bytes: Uint8Array) => Array.from(bytes, (b) => b.toString(16).padStart(2, '0')).join('');

let handheld: ScriptedHandheld;
let connection: GarminConnection;
let log: LinkLogRecord[];

beforeEach(() => {
  vi.useFakeTimers({ now: 1_000_000 });
  handheld = new ScriptedHandheld('C0:FF:EE:00:00:01');
  connection = new GarminConnection(handheld.id, new GarminTransport(handheld.id, handheld.manager(), async () => undefined));
  log = [];
  connection.setLogger((r) => log.push(r));
});
afterEach(() => vi.useRealTimers());

async function openQuiet() {
  const opened = connection.open();
  await vi.advanceTimersByTimeAsync(4000);
  await opened;
}

/** A file chunk: sequence number, the rest of the 8-byte header, the data. */
const chunk = (seq: number, data: Uint8Array) => concat(Uint8Array.of(seq, 0, 0, 0, 0, 0, 0, 0), data);
const sizeAnswer = (size: number) => {
  const payload = new Uint8Array(8);
  new DataView(payload.buffer).setUint16(0, DOWNLOAD_REQUEST, true);
  new DataView(payload.buffer).setUint32(4, size, true);
  return payload;
};

describe('opening the session', () => {
  test('a quiet handheld: settle 1.5 s, the sync-ready prelude in order, settle again', async () => {
    const opened = connection.open();
    await vi.advanceTimersByTimeAsync(1499);
    expect(handheld.messages).toEqual([]);
    await vi.advanceTimersByTimeAsync(1);
    expect(handheld.messages).toEqual([
      { type: 5031, payload: '' },
      { type: 5026, payload: '03060101070101080100' },
      { type: 5030, payload: '0800' },
    ]);
    let done = false;
    void opened.then(() => (done = true));
    await vi.advanceTimersByTimeAsync(1499);
    expect(done).toBe(false);
    await vi.advanceTimersByTimeAsync(1);
    expect(done).toBe(true);
    expect(log[0]).toEqual({ dir: 'tx', type: 5031, name: 'SUPPORTED_FILE_TYPES_REQUEST', size: 0 });
  });

  // Quiet is a duration: the clock of the day jumping (a time sync) neither stretches nor cuts it.
  test.each([
    ['set back an hour', -3_600_000],
    ['set forward an hour', 3_600_000],
  ])('with the clock %s during the settle, the prelude still goes after 1.5 s of quiet', async (_name, jump) => {
    const opened = connection.open();
    await vi.advanceTimersByTimeAsync(100);
    vi.setSystemTime(Date.now() + jump);
    await vi.advanceTimersByTimeAsync(1399);
    expect(handheld.sent(5031)).toEqual([]);
    await vi.advanceTimersByTimeAsync(1);
    expect(handheld.sent(5031)).toEqual(['']);
    await vi.advanceTimersByTimeAsync(1500);
    await opened;
  });

  test('a handheld that keeps talking: the settle ends after its bound of 8 s', async () => {
    const talk = setInterval(() => handheld.send(5030, Uint8Array.of(8, 0)), 500);
    const opened = connection.open();
    await vi.advanceTimersByTimeAsync(7999);
    expect(handheld.sent(5031)).toEqual([]);
    await vi.advanceTimersByTimeAsync(1);
    expect(handheld.sent(5031)).toEqual(['']);
    clearInterval(talk);
    await vi.advanceTimersByTimeAsync(2000);
    await opened;
  });
});

describe('answers', () => {
  test('DEVICE_INFORMATION is answered with the 38 bytes; other messages get a plain acknowledgement', async () => {
    await openQuiet();
    handheld.send(DEVICE_INFORMATION, new Uint8Array(5));
    handheld.send(5030, Uint8Array.of(8, 0));
    await vi.advanceTimersByTimeAsync(0);
    expect(handheld.sent(RESPONSE)).toEqual([
      'a01300' + '9600ffffffffffff632bffff08506978656c203861' + '06476f6f676c6508506978656c20386101',
      'a61300',
    ]);
    expect(handheld.sent(RESPONSE)[0]!.length / 2).toBe(3 + 38);
  });

  test('a smart message completed with no flow is acknowledged and dropped', async () => {
    await openQuiet();
    handheld.send(PROTOBUF_REQUEST, wrapSmartMessage(9, pbBytes(22, pbVarint(3, 0))));
    await vi.advanceTimersByTimeAsync(0);
    expect(handheld.messages.slice(3).map((m) => m.type)).toEqual([RESPONSE]);
    expect(handheld.sent(RESPONSE)).toEqual(['b313000900000000000000']);
  });

  test('request ids wrap from 65535 to 0', async () => {
    await openQuiet();
    connection.protoReqId = 65535;
    await connection.sendProtobufRequest(Uint8Array.of(1));
    await connection.sendProtobufRequest(Uint8Array.of(2));
    expect(handheld.sent(PROTOBUF_REQUEST).map((p) => p.slice(0, 4))).toEqual(['ffff', '0000']);
  });

  test('a send failure: link-gone texts are swallowed, others logged as SEND_ERR cut to 70 and raised', async () => {
    const failing = { sendMessage: vi.fn(), onFrame: () => () => undefined } as unknown as GarminTransport;
    const c = new GarminConnection('x', failing);
    const records: LinkLogRecord[] = [];
    c.setLogger((r) => records.push(r));
    vi.mocked(failing.sendMessage).mockRejectedValueOnce(new Error('GFDI not registered'));
    await expect(c.send(5030, new Uint8Array(0))).resolves.toBeUndefined();
    const long = 'the write failed because the adapter reported an unexpected error code 0x1f on the way';
    vi.mocked(failing.sendMessage).mockRejectedValueOnce(new Error(long));
    await expect(c.send(5030, new Uint8Array(0))).rejects.toThrow(long);
    expect(records.at(-1)).toEqual({ dir: 'tx', type: 0, name: `SEND_ERR 5030: ${long}`.slice(0, 70), size: 0 });
    expect(records.at(-1)!.name).toHaveLength(70);
  });
});

describe('file download', () => {
  test('the request for 65533 is fd ff 00 00 00 00 01 00 00 00 00 00 00 01', async () => {
    await openQuiet();
    void connection.downloadDeviceManifest().catch(() => undefined);
    await vi.advanceTimersByTimeAsync(0);
    expect(handheld.sent(DOWNLOAD_REQUEST)[0]).toBe(hex(bytesOf('fd ff 00 00 00 00 01 00 00 00 00 00 00 01')));
  });

  test('with a size announced it waits for all of it; each chunk acknowledged with its sequence number', async () => {
    await openQuiet();
    const text = 'x'.repeat(5000) + 'manifest';
    const stream = zlibSync(new TextEncoder().encode(text));
    const got = connection.downloadDeviceManifest();
    await vi.advanceTimersByTimeAsync(0);
    handheld.send(RESPONSE, sizeAnswer(text.length));
    const half = Math.floor(stream.length / 2);
    handheld.send(FILE_TRANSFER_DATA_2, chunk(1, stream.subarray(0, half)));
    handheld.send(FILE_TRANSFER_DATA_2, chunk(2, stream.subarray(half)));
    expect(await got).toBe(text);
    await vi.advanceTimersByTimeAsync(0);
    expect(handheld.sent(RESPONSE).slice(-2)).toEqual(['be13000100', 'be13000200']);
  });

  test('without a size the first set of chunks that inflates whole, its checksum included, completes it; a stray chunk is acknowledged and dropped', async () => {
    await openQuiet();
    handheld.send(FILE_TRANSFER_DATA_2, chunk(4, Uint8Array.of(1, 2, 3)));
    await vi.advanceTimersByTimeAsync(0);
    expect(handheld.sent(RESPONSE).at(-1)).toBe('be13000400');
    const directory = new Uint8Array(16 + 3 * 16);
    const view = new DataView(directory.buffer);
    view.setUint16(16, 5, true);
    view.setUint16(18, 0x0401, true);
    view.setUint32(24, 1234, true);
    view.setUint32(28, 99, true);
    view.setUint16(48, 6, true);
    const got = connection.listDirectory();
    await vi.advanceTimersByTimeAsync(0);
    const stream = zlibSync(directory);
    handheld.send(FILE_TRANSFER_DATA_2, chunk(1, stream.subarray(0, 5)));
    handheld.send(FILE_TRANSFER_DATA_2, chunk(2, stream.subarray(5)));
    expect(await got).toEqual([
      { index: 5, fitType: 4, flags: 1, size: 1234, stamp: 99 },
      { index: 6, fitType: 0, flags: 0, size: 0, stamp: 0 },
    ]);
  });

  // Byte by byte, so that every cut of the stream is tried: an empty file's stream cut 6 bytes in inflates
  // without error to an empty file, and only the trailer tells that more is to come.
  test.each([
    ['an empty file', new Uint8Array(0)],
    ['a text', new TextEncoder().encode('<Device>'.repeat(40))],
  ])('without a size, %s completes with the last byte of its trailer, not before', async (_what, file) => {
    await openQuiet();
    const stream = zlibSync(file);
    const got = connection.downloadFile(3);
    let done = false;
    void got.then(() => (done = true));
    await vi.advanceTimersByTimeAsync(0);
    for (let at = 0; at < stream.length - 1; at++) handheld.send(FILE_TRANSFER_DATA_2, chunk(at & 0xff, stream.subarray(at, at + 1)));
    await vi.advanceTimersByTimeAsync(0);
    expect(done).toBe(false);
    handheld.send(FILE_TRANSFER_DATA_2, chunk(0, stream.subarray(-1)));
    expect(await got).toEqual(file);
  });

  test('without a size, a stream whose checksum does not match never completes: the time limit ends it', async () => {
    await openQuiet();
    const stream = zlibSync(new TextEncoder().encode('manifest'));
    stream[stream.length - 1] ^= 1;
    const got = connection.downloadFile(3);
    const failed = expect(got).rejects.toThrow('Garmin download timed out');
    await vi.advanceTimersByTimeAsync(0);
    handheld.send(FILE_TRANSFER_DATA_2, chunk(1, stream));
    await vi.advanceTimersByTimeAsync(30_000);
    await failed;
  });

  test('chunks every second still time out 30 s after the request; a second download at once is refused', async () => {
    await openQuiet();
    const got = connection.downloadFile(3);
    const failed = expect(got).rejects.toThrow('Garmin download timed out');
    await expect(connection.downloadFile(4)).rejects.toThrow('a download is already in progress');
    let seed = 1;
    const stream = zlibSync(new Uint8Array(100_000).map(() => (seed = (seed * 1103515245 + 12345) >>> 0) >>> 24));
    for (let s = 0; s < 40; s++) {
      handheld.send(FILE_TRANSFER_DATA_2, chunk(s, stream.subarray(s * 50, s * 50 + 50)));
      await vi.advanceTimersByTimeAsync(1000);
    }
    await failed;
  });

  test('a file inflating past its bound is refused as too large', async () => {
    await openQuiet();
    const got = connection.downloadFile(3, DOWNLOAD_LIMIT_MS, 2 * 1024 * 1024);
    const refused = expect(got).rejects.toThrow('Garmin file too large');
    await vi.advanceTimersByTimeAsync(0);
    const huge = zlibSync(new Uint8Array(3 * 1024 * 1024), { level: 9 });
    for (let at = 0, s = 0; at < huge.length; at += 4000, s++) handheld.send(FILE_TRANSFER_DATA_2, chunk(s & 0xff, huge.subarray(at, at + 4000)));
    await refused;
  });

  test('close fails a pending download with "connection closed"', async () => {
    await openQuiet();
    const got = connection.downloadFile(3);
    await connection.close();
    await expect(got).rejects.toThrow('connection closed');
  });
});

describe('directory', () => {
  test('an all-zero entry and a short tail are skipped', () => {
    const bytes = new Uint8Array(16 + 3 * 16 + 10);
    const view = new DataView(bytes.buffer);
    view.setUint16(16, 1, true);
    view.setUint16(48, 3, true);
    expect(parseDirectory(bytes).map((e) => e.index)).toEqual([1, 3]);
  });
});

describe('track synchronisation', () => {
  test('a handheld that never answers: after 60 s no points and not finished', async () => {
    await openQuiet();
    const result = connection.exploreSyncDownloadTracks();
    await vi.advanceTimersByTimeAsync(59_999);
    let done = false;
    void result.then(() => (done = true));
    await vi.advanceTimersByTimeAsync(0);
    expect(done).toBe(false);
    await vi.advanceTimersByTimeAsync(1);
    expect(await result).toMatchObject({ points: [], finished: false, lineCount: 0 });
    expect(handheld.sent(PROTOBUF_REQUEST)).toEqual(['0100000000001d0000001d000000b2011a0a18080110021a10536c75696365206554726578204750532002']);
  });

  test('a listing, one page of points and completion; replies go out before the chunk acknowledgement', async () => {
    await openQuiet();
    const result = connection.exploreSyncDownloadTracks();
    await vi.advanceTimersByTimeAsync(0);
    const line = new Uint8Array(16).fill(3);
    const listing = pbBytes(24, pbBytes(1, pbBytes(1, concat(pbBytes(1, line), pbVarint(2, 0)))));
    handheld.send(PROTOBUF_REQUEST, wrapSmartMessage(40, pbBytes(22, listing)));
    await vi.advanceTimersByTimeAsync(0);
    const after = handheld.messages.slice(4).map((m) => m.type);
    expect(after).toEqual([PROTOBUF_RESPONSE, RESPONSE]);
    const pairs = new Uint8Array(new Int32Array([1073741824, 536870912]).buffer);
    const page = concat(pbBytes(2, pairs), pbBytes(4, Uint8Array.of(0x80, 0x94, 0xeb, 0xdc, 0x03)));
    handheld.send(PROTOBUF_REQUEST, wrapSmartMessage(41, pbBytes(22, pbBytes(28, pbBytes(2, pbBytes(8, page))))));
    handheld.send(PROTOBUF_REQUEST, wrapSmartMessage(42, pbBytes(22, pbVarint(3, 0))));
    await vi.advanceTimersByTimeAsync(0);
    expect(await result).toEqual({
      points: [{ tMs: 1_000_000_000_000, lat: 90, lon: 45, ele: null }],
      lineCount: 1, skipped: 0, activeLines: 0, capabilities: 0, finished: true,
    });
    expect(log.filter((r) => r.type === 22).map((r) => r.name)).toEqual(['ES f24\u2192f25 29B', 'ES f28\u2192f29 3B', 'ES f3\u2192f0 0B']);
  });

  // 2^60 as a varint, written out so that nothing of the session under test builds it.
  test('values above 2^53 are carried exactly: every chunk is answered and the sync ends when the handheld says so', async () => {
    const BIG = '808080808080808010';
    const bigField = (n: number) => concat(Uint8Array.of(n * 8), bytesOf(BIG));
    await openQuiet();
    const result = connection.exploreSyncDownloadTracks();
    let done = false;
    void result.then(() => (done = true));
    await vi.advanceTimersByTimeAsync(0);
    const line = new Uint8Array(16).fill(3);
    const listing = pbBytes(24, pbBytes(1, pbBytes(1, concat(pbBytes(1, line), pbVarint(2, 0)))));
    const pairs = new Uint8Array(new Int32Array([1073741824, 536870912]).buffer);
    // More to come at offset 2^60; a time of 2^60 s.
    const page = pbBytes(28, concat(pbVarint(1, 1), pbBytes(2, pbBytes(8, concat(pbBytes(2, pairs), pbBytes(4, bytesOf(BIG))))), bigField(3)));
    const entries = pbBytes(4, pbBytes(1, pbBytes(1, concat(pbBytes(1, line), pbBytes(2, bigField(1))))));
    const capabilities = pbBytes(2, bigField(7));
    [listing, page, entries, capabilities, pbVarint(3, 0)].forEach((body, i) =>
      handheld.send(PROTOBUF_REQUEST, wrapSmartMessage(40 + i, pbBytes(22, body))),
    );
    await vi.advanceTimersByTimeAsync(0);
    expect(done).toBe(true);
    expect(await result).toMatchObject({ lineCount: 1, capabilities: 2n ** 60n, finished: true, points: [{ lat: 90, lon: 45 }] });
    const replies = handheld.sent(PROTOBUF_RESPONSE);
    expect(replies).toHaveLength(3);
    expect(replies[1]).toContain(`1002${'18' + BIG}`); // the same line asked for again at 2^60
    expect(replies[2]).toContain(`08${BIG}1000`); // the entry's value echoed
    expect(handheld.sent(RESPONSE).filter((ack) => ack.startsWith('b313'))).toHaveLength(5);
  });
});
