import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest';
import { GarminTransport } from '@/lib/etrex/transport';
import { ML_SERVICE, ScriptedHandheld, bytesOf, ml, type HandheldOptions } from './scriptedHandheld';

const CLOSE_ALL = '00050200000000000000000000';
const REGISTER = '00000200000000000000010000';
const DEVICE = 'C0:FF:EE:00:00:01';

beforeEach(() => vi.useFakeTimers({ now: 0 }));
afterEach(() => vi.useRealTimers());

function transportTo(options: HandheldOptions = {}, bond = async () => undefined) {
  const handheld = new ScriptedHandheld(DEVICE, options);
  return { handheld, transport: new GarminTransport(DEVICE, handheld.manager(), bond) };
}

describe('opening', () => {
  test.each([
    ['no ML service, even with ML characteristics', [{ uuid: '0000180f-0000-1000-8000-00805f9b34fb', characteristics: [ml(0x2810), ml(0x2820)] }], 'Garmin ML service not found on device'],
    ['the service without a complete pair', [{ uuid: ML_SERVICE, characteristics: [ml(0x2810), ml(0x2821)] }], 'Garmin ML characteristic pair not found'],
  ])('%s', async (_name, services, text) => {
    const { transport } = transportTo({ services });
    await expect(transport.open()).rejects.toThrow(text);
  });

  test('the first complete pair is used: 2811/2821 before 2812/2822', async () => {
    const { transport } = transportTo({ services: [{ uuid: ML_SERVICE, characteristics: [ml(0x2812), ml(0x2822), ml(0x2821), ml(0x2811)] }] });
    await transport.open();
    expect([transport.receiveUuid, transport.sendUuid]).toEqual([ml(0x2811), ml(0x2821)]);
  });

  test('a failed pairing fails the open before any connection', async () => {
    const { handheld, transport } = transportTo({}, () => Promise.reject(new Error('Authentication Failed')));
    await expect(transport.open()).rejects.toThrow('Authentication Failed');
    expect(handheld.connects).toEqual([]);
  });

  test('a failed connection is tried once more only when asked to connect automatically', async () => {
    const once = transportTo({ connectFails: 1 });
    await expect(once.transport.open()).rejects.toThrow('Device connection timed out');
    const auto = transportTo({ connectFails: 1 });
    await auto.transport.open({ autoConnect: true });
    expect(auto.handheld.connects).toEqual([{ autoConnect: false, timeout: 12000 }, { autoConnect: true }]);
  });
});

describe('registration', () => {
  test('CLOSE_ALL then REGISTER every 1200 ms; silence fails at the first try after 60 s', async () => {
    const { handheld, transport } = transportTo({ handle: null });
    const opened = transport.open();
    const failed = expect(opened).rejects.toThrow('GFDI registration timed out');
    await vi.advanceTimersByTimeAsync(0);
    expect(handheld.writes).toEqual([CLOSE_ALL, REGISTER]);
    await vi.advanceTimersByTimeAsync(1200);
    expect(handheld.writes).toEqual([CLOSE_ALL, REGISTER, CLOSE_ALL, REGISTER]);
    let settled = false;
    void opened.catch(() => (settled = true));
    await vi.advanceTimersByTimeAsync(60_000 - 1200 - 1);
    expect(settled).toBe(false);
    await vi.advanceTimersByTimeAsync(1200);
    await failed;
    const tries = handheld.writes.length / 2;
    await vi.advanceTimersByTimeAsync(5000);
    expect(handheld.writes.length / 2).toBe(tries); // the retry timer is gone
  });

  // The time-out is a duration: the clock of the day jumping (a time sync) neither stretches nor cuts it.
  test.each([
    ['set back an hour', -3_600_000],
    ['set forward an hour', 3_600_000],
  ])('with the clock %s after the first try, silence still fails after 60 s, not before', async (_name, jump) => {
    const { transport } = transportTo({ handle: null });
    const opened = transport.open();
    let settled = false;
    opened.catch(() => (settled = true));
    await vi.advanceTimersByTimeAsync(100);
    vi.setSystemTime(Date.now() + jump);
    await vi.advanceTimersByTimeAsync(60_000 - 100 - 1200);
    expect(settled).toBe(false);
    await vi.advanceTimersByTimeAsync(2400);
    expect(settled).toBe(true);
    await expect(opened).rejects.toThrow('GFDI registration timed out');
  });

  test.each([
    ['14 bytes', '0001020000000000000000000007', null],
    ['15 bytes, failed status', '000102000000000000000000010700', null],
    ['15 bytes, success, handle 7', '000102000000000000000000000700', 7],
  ])('a REGISTER_RESPONSE of %s', async (_name, response, handle) => {
    const { handheld, transport } = transportTo({ handle: null });
    const opened = transport.open({ timeoutMs: 3000 });
    opened.catch(() => undefined);
    await vi.advanceTimersByTimeAsync(0);
    handheld.notify(bytesOf(response));
    await vi.advanceTimersByTimeAsync(4000);
    if (handle === null) await expect(opened).rejects.toThrow('GFDI registration timed out');
    else await opened;
    expect(transport.gfdiHandle).toBe(handle);
  });

  test('a link lost before the handle fails the open at once', async () => {
    const { handheld, transport } = transportTo({ handle: null });
    const opened = transport.open();
    await vi.advanceTimersByTimeAsync(0);
    handheld.dropLink();
    await expect(opened).rejects.toThrow('GFDI registration timed out');
  });
});

describe('messages', () => {
  test.each([1, 2, 3, 4, 5])('a 45-byte frame is written as 20, 20 and 8 bytes, in order, whatever the write delays (seed %i)', async (seed) => {
    const { handheld, transport } = transportTo({ jitterSeed: seed });
    const opened = transport.open();
    await vi.advanceTimersByTimeAsync(100);
    await opened;
    const framed = Uint8Array.from({ length: 45 }, (_, i) => i + 1);
    const second = Uint8Array.from({ length: 10 }, (_, i) => 100 + i);
    const sends = [transport.sendMessage(framed), transport.sendMessage(second)];
    await vi.advanceTimersByTimeAsync(500);
    await Promise.all(sends);
    const writes = handheld.writes.filter((w) => !w.startsWith('00')); // past the management messages
    expect(writes.map((w) => w.length / 2)).toEqual([20, 20, 8, 11]);
    expect(writes.every((w) => w.startsWith('07'))).toBe(true);
    const joined = writes.map((w) => w.slice(2)).join('');
    expect(joined).toBe([...framed, ...second].map((b) => b.toString(16).padStart(2, '0')).join(''));
  });

  test('without a handle a message fails with "GFDI not registered"; the chain goes on', async () => {
    const { handheld, transport } = transportTo();
    await expect(transport.sendMessage(Uint8Array.of(1))).rejects.toThrow('GFDI not registered');
    const opened = transport.open();
    await vi.advanceTimersByTimeAsync(0);
    await opened;
    await transport.sendMessage(Uint8Array.of(1, 2));
    expect(handheld.writes.at(-1)).toBe('070102');
  });

  test('notifications under another handle are ignored; frames under ours reach every listener', async () => {
    const { handheld, transport } = transportTo();
    const seen: number[][] = [[], []];
    transport.onFrame((m) => seen[0]!.push(m.type));
    const remove = transport.onFrame((m) => seen[1]!.push(m.type));
    const opened = transport.open();
    await vi.advanceTimersByTimeAsync(0);
    await opened;
    handheld.send(5024, new Uint8Array(3), 9);
    handheld.send(5024, new Uint8Array(3));
    remove();
    handheld.send(5030, Uint8Array.of(8, 0));
    expect(seen).toEqual([[5024, 5030], [5024]]);
    await transport.close();
    handheld.send(5030, Uint8Array.of(8, 0));
    expect(seen[0]).toEqual([5024, 5030]);
    expect(handheld.cancelled).toBe(1);
  });
});
