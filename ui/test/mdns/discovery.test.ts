import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { installFakeHost, removeFakeHost, settle, type FakeHost } from '../support/fakeHost';

// Each test gets its own bridge, adapter and store: the bridge keeps the host object it first found.
async function fresh(withHost = true) {
  vi.resetModules();
  const host = withHost ? installFakeHost() : null;
  const mdns = await import('@/lib/mdns');
  const { useStore } = await import('@/lib/store');
  const devices = () => useStore.getState().mdnsDevices;
  return { host: host as FakeHost, mdns, useStore, devices };
}

function found(host: FakeHost, over: Record<string, unknown> = {}) {
  host.emit('mdns://found', {
    name: 'unit-07',
    serviceType: '_tarn._tcp.local.',
    fullname: 'unit-07._tarn._tcp.local.',
    hostName: 'unit-07.local',
    addresses: ['fe80::1c2:3ff:fe04:506', '192.168.1.20'],
    port: 8083,
    ...over,
  });
}

const lost = (host: FakeHost, fullname: string) => host.emit('mdns://lost', { fullname });

beforeEach(removeFakeHost);
afterEach(removeFakeHost);

describe('resolveWsUrl', () => {
  it.each([
    ['192.168.1.20', 'ws://192.168.1.20:8083'],
    ['instrument.local:9000', 'ws://instrument.local:9000'],
    ['[fe80::1]', 'ws://[fe80::1]:8083'],
    ['[fe80::1]:9000', 'ws://[fe80::1]:9000'],
    ['unit-07.local', 'ws://unit-07.local:8083'],
  ])('%s → %s', async (host, url) => {
    const { mdns } = await fresh(false);
    expect(await mdns.resolveWsUrl(host)).toBe(url);
    expect(mdns.TARN_WS_PORT).toBe(8083);
  });
});

describe('mDNS discovery', () => {
  it('browses "tarn"; a found service lists one entry with its IPv4 address; losing it removes it', async () => {
    const { host, mdns, devices } = await fresh();
    await mdns.startMdnsScan();
    expect(host.calls).toEqual([{ cmd: 'mdns_start', args: { serviceType: 'tarn' } }]);
    found(host);
    expect(devices()).toEqual([
      {
        id: 'unit-07.local',
        name: 'unit-07',
        kind: 'mdns',
        rssi: null,
        address: '192.168.1.20',
        typeName: '_tarn._tcp.local.',
      },
    ]);
    lost(host, 'unit-07._tarn._tcp.local.');
    expect(devices()).toEqual([]);
  });

  it('an IPv6-only service is reached by its host name', async () => {
    const { host, mdns, devices } = await fresh();
    await mdns.startMdnsScan();
    found(host, { addresses: ['fe80::1', '2001:db8::7'] });
    expect(devices()[0].address).toBe('unit-07.local');
    found(host, { addresses: [] });
    expect(devices()).toHaveLength(1);
    expect(devices()[0].address).toBe('unit-07.local');
  });

  it('two services on one host give one entry, the last reported first in the list; losing either removes it', async () => {
    for (const gone of ['unit-07._tarn._tcp.local.', 'unit-07 (2)._tarn._tcp.local.']) {
      const { host, mdns, devices } = await fresh();
      await mdns.startMdnsScan();
      found(host, { hostName: 'other.local', fullname: 'other._tarn._tcp.local.', name: 'other', addresses: [] });
      found(host);
      found(host, { name: 'unit-07 (2)', fullname: 'unit-07 (2)._tarn._tcp.local.', addresses: ['192.168.1.21'] });
      expect(devices().map((d) => [d.id, d.name, d.address])).toEqual([
        ['unit-07.local', 'unit-07 (2)', '192.168.1.21'],
        ['other.local', 'other', 'other.local'],
      ]);
      lost(host, gone);
      expect(devices().map((d) => d.id)).toEqual(['other.local']);
    }
  });

  it('a loss of a service never found, or found before the last stop, changes nothing', async () => {
    const { host, mdns, devices } = await fresh();
    await mdns.startMdnsScan();
    found(host);
    lost(host, 'nobody._tarn._tcp.local.');
    lost(host, 42 as unknown as string);
    expect(devices()).toHaveLength(1);

    await mdns.stopMdnsScan();
    await mdns.startMdnsScan();
    found(host, { hostName: 'b.local', fullname: 'b._tarn._tcp.local.', name: 'b' });
    lost(host, 'unit-07._tarn._tcp.local.');
    expect(devices().map((d) => d.id)).toEqual(['b.local']);
  });

  it('stop empties the list and removes the host listeners; later events change nothing', async () => {
    const { host, mdns, devices } = await fresh();
    await mdns.startMdnsScan();
    found(host);
    await mdns.stopMdnsScan();
    expect(host.commands()).toEqual(['mdns_start', 'mdns_stop']);
    expect(devices()).toEqual([]);
    found(host);
    expect(devices()).toEqual([]);
  });

  it('stop then start at once, with the stop answering late: a later found still lists the device', async () => {
    const { host, mdns, devices } = await fresh();
    await mdns.startMdnsScan();
    let answerStop: () => void = () => {};
    host.answer('mdns_stop', () => new Promise<null>((resolve) => (answerStop = () => resolve(null))));
    const stopping = mdns.stopMdnsScan();
    const starting = mdns.startMdnsScan();
    await settle();
    answerStop();
    await Promise.all([stopping, starting]);
    expect(host.commands()).toEqual(['mdns_start', 'mdns_stop', 'mdns_start']);
    found(host);
    expect(devices().map((d) => d.id)).toEqual(['unit-07.local']);
  });

  it('a refused mdns_start leaves no callbacks: nothing is listed', async () => {
    const { host, mdns, devices } = await fresh();
    host.answer('mdns_start', () => Promise.reject('mdns daemon: address in use'));
    await mdns.startMdnsScan();
    found(host);
    expect(devices()).toEqual([]);
  });

  it('a refused mdns_stop still removes the listeners and empties the list', async () => {
    const { host, mdns, devices } = await fresh();
    await mdns.startMdnsScan();
    found(host);
    host.answer('mdns_stop', () => Promise.reject('poisoned lock: another task failed inside'));
    await mdns.stopMdnsScan();
    expect(devices()).toEqual([]);
    found(host);
    expect(devices()).toEqual([]);
  });

  it('the adapter installs its host listeners once, however many searches start', async () => {
    const { host, mdns } = await fresh();
    await Promise.all([mdns.mdnsAdapter.startSearch('tarn'), mdns.mdnsAdapter.startSearch('tarn')]);
    expect(host.listenCalls).toEqual(['mdns://found', 'mdns://lost']);
    const seen: string[] = [];
    const sub = mdns.mdnsAdapter.addEventListener('serviceFound', (s) => seen.push(s.hostName));
    found(host);
    sub.remove();
    found(host);
    expect(seen).toEqual(['unit-07.local']);
  });

  it('outside the desktop host the scan sends nothing and lists nothing', async () => {
    const { mdns, devices } = await fresh(false);
    await mdns.startMdnsScan();
    await mdns.stopMdnsScan();
    expect(devices()).toEqual([]);
  });
});
