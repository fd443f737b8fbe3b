import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

let reconnect: typeof import('@/lib/reconnect');
let store: typeof import('@/lib/store');

beforeEach(async () => {
  vi.useFakeTimers();
  vi.resetModules();
  store = await import('@/lib/store');
  reconnect = await import('@/lib/reconnect');
  store.clearActionLog();
});
afterEach(() => vi.useRealTimers());

const overlayActions = () => store.getActionLog().filter((n) => n.includes('Reconnect'));

describe('reconnect controller', () => {
  it('retries every second until the connect succeeds, behind one overlay', async () => {
    const attempts: number[] = [];
    let calls = 0;
    const connect = async () => {
      attempts.push(Date.now());
      if (++calls < 3) throw new Error('not yet');
    };
    const start = Date.now();
    const loop = reconnect.startReconnect('instrument', 'TARN 7', connect);
    expect(store.useStore.getState().reconnect.instrument).toBe('TARN 7');
    expect(reconnect.isReconnecting('instrument')).toBe(true);
    await vi.advanceTimersByTimeAsync(2500);
    await loop;
    expect(attempts.map((t) => t - start)).toEqual([0, 1000, 2000]);
    expect(overlayActions()).toEqual(['connection/beginReconnect', 'connection/endReconnect']);
    expect(store.useStore.getState().reconnect.instrument).toBeNull();
    expect(reconnect.isReconnecting('instrument')).toBe(false);
  });

  it('an abort during the wait ends the loop within 250 ms and calls the hook', async () => {
    const hook = vi.fn();
    let ended = false;
    const loop = reconnect
      .startReconnect('chamber', 'Chamber', () => Promise.reject(new Error('x')), hook)
      .then(() => (ended = true));
    await vi.advanceTimersByTimeAsync(100);
    reconnect.abortReconnect('chamber');
    expect(hook).toHaveBeenCalledOnce();
    await vi.advanceTimersByTimeAsync(250);
    expect(ended).toBe(true);
    await loop;
  });

  it.each([
    ['in an attempt', () => new Promise<void>(() => {})],
    ['in the wait between two attempts', () => Promise.reject(new Error('refused'))],
  ])('an abort %s ends the loop without any time passing, so a start right after runs its own', async (_moment, connect) => {
    let ended = false;
    void reconnect.startReconnect('chamber', 'Chamber', connect).then(() => (ended = true));
    await vi.advanceTimersByTimeAsync(100);
    reconnect.abortReconnect('chamber');
    await vi.advanceTimersByTimeAsync(0);
    expect(ended).toBe(true);
    expect(reconnect.isReconnecting('chamber')).toBe(false);
    expect(store.useStore.getState().reconnect.chamber).toBeNull();

    const next = vi.fn(() => Promise.resolve());
    await reconnect.startReconnect('chamber', 'Chamber', next);
    expect(next).toHaveBeenCalledOnce();
  });

  it('Give up ends a hanging attempt at once and closes a link that opens later', async () => {
    let finish: () => void = () => {};
    const discard = vi.fn();
    const loop = reconnect.startReconnect(
      'instrument',
      'TARN',
      () => new Promise<void>((resolve) => (finish = resolve)),
      undefined,
      discard,
    );
    await vi.advanceTimersByTimeAsync(5000);
    reconnect.abortReconnect('instrument');
    await loop;
    expect(store.useStore.getState().reconnect.instrument).toBeNull();
    expect(discard).not.toHaveBeenCalled();
    finish();
    await vi.advanceTimersByTimeAsync(0);
    expect(discard).toHaveBeenCalledOnce();
  });

  it('ignores a second start for a running target and runs the two targets independently', async () => {
    const second = vi.fn(() => Promise.resolve());
    let release: () => void = () => {};
    const loop = reconnect.startReconnect('instrument', 'A', () => new Promise<void>((r) => (release = r)));
    await reconnect.startReconnect('instrument', 'B', second);
    expect(second).not.toHaveBeenCalled();
    await reconnect.startReconnect('chamber', 'C', second);
    expect(second).toHaveBeenCalledOnce();
    expect(store.useStore.getState().reconnect.instrument).toBe('A');
    release();
    await loop;
  });

  it('recognises the not-ready error exactly', () => {
    expect(reconnect.isInstrumentNotReady(new Error(reconnect.INSTRUMENT_NOT_READY))).toBe(true);
    expect(reconnect.isInstrumentNotReady(reconnect.INSTRUMENT_NOT_READY)).toBe(false);
    expect(reconnect.isInstrumentNotReady(new Error('other'))).toBe(false);
  });
});
