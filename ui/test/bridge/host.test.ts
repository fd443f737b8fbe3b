import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { installFakeHost, removeFakeHost } from '../support/fakeHost';

async function freshBridge() {
  vi.resetModules();
  return import('@/lib/bridge/host');
}

describe('host bridge', () => {
  beforeEach(removeFakeHost);
  afterEach(removeFakeHost);

  it('tells whether the page runs inside the desktop host', async () => {
    const bridge = await freshBridge();
    expect(bridge.isDesktopHost()).toBe(false);
    installFakeHost();
    expect(bridge.isDesktopHost()).toBe(true);
  });

  it('passes names and arguments unchanged; concurrent first calls share the one load', async () => {
    const host = installFakeHost().answer('ping', (args) => `pong: ${String(args.msg)}`);
    const bridge = await freshBridge();
    const [a, b] = await Promise.all([
      bridge.hostInvoke('ping', { msg: 'a' }),
      bridge.hostInvoke('ping', { msg: 'b' }),
    ]);
    expect([a, b]).toEqual(['pong: a', 'pong: b']);
    expect(host.calls).toEqual([
      { cmd: 'ping', args: { msg: 'a' } },
      { cmd: 'ping', args: { msg: 'b' } },
    ]);
  });

  it('a rejected command leaves nothing behind; the next call works', async () => {
    let fail = true;
    installFakeHost().answer('ble_read', () => {
      if (fail) throw 'device X not found (not scanned or paired)';
      return 'AAE=';
    });
    const bridge = await freshBridge();
    await expect(bridge.hostInvoke('ble_read', {})).rejects.toBe('device X not found (not scanned or paired)');
    fail = false;
    await expect(bridge.hostInvoke('ble_read', {})).resolves.toBe('AAE=');
  });

  it('without the host the call rejects, and a host that appears later is used', async () => {
    const bridge = await freshBridge();
    await expect(bridge.hostInvoke('ping', { msg: 'x' })).rejects.toThrow('not available');
    installFakeHost().answer('ping', () => 'pong: x');
    await expect(bridge.hostInvoke('ping', { msg: 'x' })).resolves.toBe('pong: x');
  });
});
