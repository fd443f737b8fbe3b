export { TARN_WS_PORT, resolveWsUrl } from './wsUrl';
export { mdnsAdapter, type MdnsService, type MdnsEventKind, type MdnsCallback, type MdnsSubscription } from './adapter';
export { TARN_SERVICE_TYPE, deviceEntryForService, startMdnsScan, stopMdnsScan } from './discovery';
