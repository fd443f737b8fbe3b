// The page's view of the host's mDNS browsing: found services, kept by full name so a loss can be told.
import { hostInvoke, hostListen, isDesktopHost } from '../bridge/host';
import type { UnlistenFn } from '../bridge/internals';

/** A service the host found and resolved. */
export interface MdnsService {
  name: string;
  /** The full service type the host browses, such as "_tarn._tcp.local.". */
  type: string;
  domain: 'local.';
  hostName: string;
  addresses: string[];
  port: number;
  txt: Record<string, never>;
}

export type MdnsEventKind = 'serviceFound' | 'serviceLost';
export type MdnsCallback = (service: MdnsService) => void;

export interface MdnsSubscription {
  remove(): void;
}

const cache = new Map<string, MdnsService>();
const subscribers: Record<MdnsEventKind, Set<MdnsCallback>> = { serviceFound: new Set(), serviceLost: new Set() };
let hostListeners: UnlistenFn[] | null = null;

// Starts and stops run one after another: a stop that answers late must not take away the listeners that the
// start after it installed.
let queue: Promise<unknown> = Promise.resolve();
function serially<T>(step: () => Promise<T>): Promise<T> {
  const run = queue.then(step);
  queue = run.catch(() => undefined);
  return run;
}

const text = (v: unknown) => (typeof v === 'string' ? v : '');
const record = (v: unknown) => (typeof v === 'object' && v !== null ? (v as Record<string, unknown>) : {});

function serviceFromPayload(p: Record<string, unknown>): MdnsService {
  return {
    name: text(p.name),
    type: text(p.serviceType),
    domain: 'local.',
    hostName: text(p.hostName),
    addresses: Array.isArray(p.addresses) ? p.addresses.filter((a): a is string => typeof a === 'string') : [],
    port: typeof p.port === 'number' ? p.port : 0,
    txt: {},
  };
}

function notify(kind: MdnsEventKind, service: MdnsService) {
  for (const callback of [...subscribers[kind]]) callback(service);
}

function onFound(payload: unknown) {
  const p = record(payload);
  if (typeof p.fullname !== 'string') return;
  const service = serviceFromPayload(p);
  cache.set(p.fullname, service);
  notify('serviceFound', service);
}

function onLost(payload: unknown) {
  const fullname = record(payload).fullname;
  if (typeof fullname !== 'string') return;
  const service = cache.get(fullname);
  if (!service) return;
  cache.delete(fullname);
  notify('serviceLost', service);
}

async function installHostListeners() {
  if (hostListeners) return;
  const found = await hostListen('mdns://found', (e) => onFound(e.payload));
  try {
    const lost = await hostListen('mdns://lost', (e) => onLost(e.payload));
    hostListeners = [found, lost];
  } catch (err) {
    found();
    throw err;
  }
}

function removeHostListeners() {
  for (const unlisten of hostListeners ?? []) unlisten();
  hostListeners = null;
}

export const mdnsAdapter = {
  /** Browses for a service type through the host; outside the desktop host it does nothing. */
  startSearch(serviceType: string): Promise<void> {
    if (!isDesktopHost()) return Promise.resolve();
    return serially(async () => {
      await installHostListeners();
      await hostInvoke('mdns_start', { serviceType });
    });
  },

  /** Stops browsing; the listeners and the cache go whatever the host answers. */
  stopSearch(): Promise<void> {
    if (!isDesktopHost()) return Promise.resolve();
    return serially(async () => {
      try {
        await hostInvoke('mdns_stop');
      } finally {
        removeHostListeners();
        cache.clear();
      }
    });
  },

  addEventListener(kind: MdnsEventKind, callback: MdnsCallback): MdnsSubscription {
    subscribers[kind].add(callback);
    return { remove: () => void subscribers[kind].delete(callback) };
  },
};
