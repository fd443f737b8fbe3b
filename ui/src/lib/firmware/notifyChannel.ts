// The firmware transports' request channel and byte helpers: the instrument link's own.
export { NotifyChannel } from '../instrument/notifyChannel';
export { concat, pack as le, u32At } from '../instrument/gatt';
