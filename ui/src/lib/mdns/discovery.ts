// Network instruments found by mDNS, kept in the store's list for the Connect screen.
import { useStore, type DeviceEntry } from '../store';
import { mdnsAdapter, type MdnsService, type MdnsSubscription } from './adapter';

/** The service type the instruments announce (the host makes it "_tarn._tcp.local."). */
export const TARN_SERVICE_TYPE = 'tarn';

const DOTTED_IPV4 = /^[\d.]+$/;

/** The list entry of a found instrument: one per host name, reached by its IPv4 address when it has one. */
export function deviceEntryForService(service: MdnsService): DeviceEntry {
  return {
    id: service.hostName,
    name: service.name,
    kind: 'mdns',
    rssi: null,
    address: service.addresses.find((a) => DOTTED_IPV4.test(a)) ?? service.hostName,
    typeName: service.type,
  };
}

let subscriptions: MdnsSubscription[] = [];

function removeScanCallbacks() {
  for (const s of subscriptions) s.remove();
  subscriptions = [];
}

function onServiceFound(service: MdnsService) {
  const entry = deviceEntryForService(service);
  const { mdnsDevices, setMdnsDevices } = useStore.getState();
  setMdnsDevices([entry, ...mdnsDevices.filter((d) => d.id !== entry.id)]);
}

function onServiceLost(service: MdnsService) {
  const { mdnsDevices, setMdnsDevices } = useStore.getState();
  setMdnsDevices(mdnsDevices.filter((d) => d.id !== service.hostName));
}

/** Starts listing instruments; a search the host refuses leaves nothing subscribed and shows nothing. */
export async function startMdnsScan(): Promise<void> {
  removeScanCallbacks();
  const own = [
    mdnsAdapter.addEventListener('serviceFound', onServiceFound),
    mdnsAdapter.addEventListener('serviceLost', onServiceLost),
  ];
  subscriptions = own;
  try {
    await mdnsAdapter.startSearch(TARN_SERVICE_TYPE);
  } catch {
    for (const s of own) s.remove();
    subscriptions = subscriptions.filter((s) => !own.includes(s));
  }
}

/** Stops listing instruments and empties the list, whatever the host answers. */
export async function stopMdnsScan(): Promise<void> {
  removeScanCallbacks();
  useStore.getState().setMdnsDevices([]);
  try {
    await mdnsAdapter.stopSearch();
  } catch {
    // The listeners and the cache are gone regardless; the next scan browses from scratch.
  }
}
