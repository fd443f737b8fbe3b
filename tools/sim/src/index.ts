// The test peers: instrument, chamber, boards, and the adapters that put them on a transport.
export * from './clock.js';
export * from './codec/bytes.js';
export * from './codec/records.js';
export * from './faults.js';
export * from './record.js';
export * from './gatt/database.js';
export * from './gatt/peripheral.js';
export * from './instrument/boards.js';
export * from './instrument/config.js';
export * from './instrument/modes.js';
export * from './instrument/profile.js';
export * from './instrument/streams.js';
export { Instrument, type AcquisitionState, type InstrumentEvent, type InstrumentOptions } from './instrument/instrument.js';
export * from './chamber.js';
export * from './adapters/host.js';
export * from './adapters/ble-manager.js';
export * from './adapters/websocket.js';
