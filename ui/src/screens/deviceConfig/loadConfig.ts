// Reads the configuration through the link the instrument is connected through.
import { UNKNOWN_VERSION } from '@/lib/gates/firmware';
import { getBleDeviceConfig, saveBleDeviceConfig } from '@/lib/instrument/bleConfig';
import type { InstrumentConfig } from '@/lib/instrument/configTypes';
import { getDeviceConfig, saveDeviceConfig } from '@/lib/instrument/networkConfig';
import type { InstrumentInfo } from '@/lib/store';

export function readConfig(instrument: InstrumentInfo): Promise<InstrumentConfig | null> {
  return instrument.connection === 'ble'
    ? getBleDeviceConfig(instrument.address, instrument.fwVersion || UNKNOWN_VERSION)
    : getDeviceConfig();
}

/** Over Bluetooth LE only what differs from the configuration as read is written; over the network every key. */
export function writeConfig(instrument: InstrumentInfo, next: InstrumentConfig, read: InstrumentConfig): Promise<boolean> {
  return instrument.connection === 'ble'
    ? saveBleDeviceConfig(instrument.address, instrument.fwVersion || UNKNOWN_VERSION, next, read)
    : saveDeviceConfig(next);
}
