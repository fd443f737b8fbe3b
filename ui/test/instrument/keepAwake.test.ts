// Keep-awake's roads: the host's inhibit inside the desktop host, the web view's screen wake lock outside it
// or when the host refuses, nothing without either.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { installFakeHost, removeFakeHost, settle, type FakeHost } from '../support/fakeHost';

const TAG = 'sluice-acquisition';

class FakeWakeLock {
  requests = 0;
  locks: { released: boolean; release(): Promise<void> }[] = [];
  refuse: Error | null = null;
  async request(type: string) {
    expect(type).toBe('screen');
    this.requests++;
    if (this.refuse) throw this.refuse;
    const lock = {
      released: false,
      release: async () => {
        lock.released = true;
      },
    };
    this.locks.push(lock);
    return lock;
  }
  held() {
    return this.locks.filter((l) => !l.released).length;
  }
}

async function load() {
  vi.resetModules();
  return import('@/lib/instrument/keepAwake');
}

function offerWakeLock() {
  const api = new FakeWakeLock();
  Object.defineProperty(navigator, 'wakeLock', { value: api, configurable: true });
  return api;
}

function keepAwakeCalls(host: FakeHost) {
  return host.calls.filter((c) => c.cmd.startsWith('plugin:keep-awake|'));
}

afterEach(() => {
  removeFakeHost();
  delete (navigator as { wakeLock?: unknown }).wakeLock;
});

describe('inside the desktop host', () => {
  let host: FakeHost;
  beforeEach(() => {
    host = installFakeHost();
  });

  it('holds and releases the tag through the host, even where the web view offers a wake lock', async () => {
    const wakeLock = offerWakeLock();
    const k = await load();
    await k.activateKeepAwake(TAG);
    await k.activateKeepAwake(TAG);
    expect(k.isKeepAwakeActive(TAG)).toBe(true);
    await k.deactivateKeepAwake(TAG);
    expect(k.isKeepAwakeActive(TAG)).toBe(false);
    expect(keepAwakeCalls(host)).toEqual([
      { cmd: 'plugin:keep-awake|activate', args: { tag: TAG } },
      { cmd: 'plugin:keep-awake|deactivate', args: { tag: TAG } },
    ]);
    expect(wakeLock.requests).toBe(0);
  });

  it('keeps each tag apart, and a release of a tag never held sends nothing', async () => {
    const k = await load();
    await k.deactivateKeepAwake('never-held');
    await k.activateKeepAwake(TAG);
    await k.activateKeepAwake('sluice-fw-update');
    await k.deactivateKeepAwake('sluice-fw-update');
    expect(k.isKeepAwakeActive(TAG)).toBe(true);
    expect(keepAwakeCalls(host).map((c) => [c.cmd, c.args.tag])).toEqual([
      ['plugin:keep-awake|activate', TAG],
      ['plugin:keep-awake|activate', 'sluice-fw-update'],
      ['plugin:keep-awake|deactivate', 'sluice-fw-update'],
    ]);
  });

  // Each change is made while the host has not yet answered the previous one.
  it.each([
    ['on, off', ['on', 'off'], ['activate', 'deactivate'], false],
    ['on, off, on', ['on', 'off', 'on'], ['activate'], true],
    ['on, on, off', ['on', 'on', 'off'], ['activate', 'deactivate'], false],
  ])('quick changes %s end with the host holding exactly the last wish', async (_name, changes, expected, active) => {
    const k = await load();
    const slow = () => new Promise((r) => setTimeout(() => r(null), 5));
    host.answer('plugin:keep-awake|activate', slow).answer('plugin:keep-awake|deactivate', slow);
    const pending: Promise<void>[] = [];
    for (const c of changes) {
      pending.push(c === 'on' ? k.activateKeepAwake(TAG) : k.deactivateKeepAwake(TAG));
      await settle();
    }
    expect(host.calls.length).toBe(1); // the first activation is still waiting for its answer
    await Promise.all(pending);
    expect(keepAwakeCalls(host).map((c) => c.cmd)).toEqual(expected.map((e) => `plugin:keep-awake|${e}`));
    expect(k.isKeepAwakeActive(TAG)).toBe(active);
  });

  it('falls back to the wake lock when the host refuses, and releases it there', async () => {
    host.answer('plugin:keep-awake|activate', () => {
      throw 'the desktop session cannot keep the computer awake';
    });
    const wakeLock = offerWakeLock();
    const k = await load();
    await k.activateKeepAwake(TAG);
    expect(wakeLock.held()).toBe(1);
    await k.deactivateKeepAwake(TAG);
    expect(wakeLock.held()).toBe(0);
    // The host was never holding it: nothing to release there.
    expect(keepAwakeCalls(host).map((c) => c.cmd)).toEqual(['plugin:keep-awake|activate']);
  });

  it("rejects with the host's text when the host refuses and there is no wake lock", async () => {
    host.answer('plugin:keep-awake|activate', () => {
      throw 'the desktop session cannot keep the computer awake';
    });
    const k = await load();
    await expect(k.activateKeepAwake(TAG)).rejects.toBe('the desktop session cannot keep the computer awake');
    // Nothing is held, so the release sends nothing; a later activation asks again.
    await k.deactivateKeepAwake(TAG);
    host.answer('plugin:keep-awake|activate', () => null);
    await k.activateKeepAwake(TAG);
    expect(keepAwakeCalls(host).map((c) => c.cmd)).toEqual([
      'plugin:keep-awake|activate',
      'plugin:keep-awake|activate',
    ]);
  });
});

describe('outside the desktop host', () => {
  it('holds the screen wake lock and takes it again when the page is visible again', async () => {
    const wakeLock = offerWakeLock();
    const k = await load();
    await k.activateKeepAwake(TAG);
    await k.activateKeepAwake(TAG);
    expect(wakeLock.requests).toBe(1);

    // The web view drops the lock while the page is hidden.
    wakeLock.locks[0].released = true;
    document.dispatchEvent(new Event('visibilitychange'));
    await vi.waitFor(() => expect(wakeLock.held()).toBe(1));
    expect(wakeLock.requests).toBe(2);

    await k.deactivateKeepAwake(TAG);
    expect(wakeLock.held()).toBe(0);
  });

  it('does nothing, and fails nothing, without a wake lock', async () => {
    const k = await load();
    await expect(k.activateKeepAwake(TAG)).resolves.toBeUndefined();
    expect(k.isKeepAwakeActive(TAG)).toBe(true);
    await expect(k.deactivateKeepAwake(TAG)).resolves.toBeUndefined();
    expect(k.isKeepAwakeActive(TAG)).toBe(false);
  });
});
