// Outside the desktop host there is no Bluetooth LE road: every operation says so instead of pretending.
import type { BleManager } from './types';

export const BLE_UNAVAILABLE = 'Bluetooth LE is available only in the desktop application';

export function createUnavailableBleManager(): BleManager {
  const refuse = () => Promise.reject(new Error(BLE_UNAVAILABLE));
  const refuseSubscription = () => ({ remove: () => undefined });
  return {
    startDeviceScan: refuse,
    stopDeviceScan: () => Promise.resolve(),
    connectToDevice: refuse,
    discoverAllServicesAndCharacteristicsForDevice: refuse,
    onDeviceDisconnected: refuseSubscription,
    cancelDeviceConnection: refuse,
    isDeviceConnected: () => Promise.resolve(false),
    requestMTUForDevice: refuse,
    servicesForDevice: refuse,
    characteristicsForDevice: refuse,
    descriptorsForDevice: refuse,
    readCharacteristicForDevice: refuse,
    writeCharacteristicWithResponseForDevice: refuse,
    writeCharacteristicWithoutResponseForDevice: refuse,
    readDescriptorForDevice: refuse,
    writeDescriptorForDevice: refuse,
    monitorCharacteristicForDevice: (_d, _s, _c, listener) => {
      listener(new Error(BLE_UNAVAILABLE), null);
      return { remove: () => undefined, subscribed: Promise.resolve(false) };
    },
  };
}
