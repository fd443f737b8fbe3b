// The one interface every Bluetooth LE user of the interface works through.

/** Callbacks take (error, value): exactly one of them is set. */
export type BleListener<T> = (error: Error | null, value: T | null) => void;

export interface BleDevice {
  id: string;
  name: string | null;
  rssi: number | null;
  /** The service UUIDs (36-character lower case) the device advertised in the scan report; null when not known. */
  serviceUuids?: string[] | null;
  services(): Promise<BleService[]>;
  /** The host chooses the link's packet size: answers the same device without a host call. */
  requestMTU(size: number): Promise<BleDevice>;
}

export interface BleService {
  uuid: string;
  characteristics(): Promise<CharacteristicValue[]>;
}

export interface CharacteristicValue {
  uuid: string;
  /** Base64 text, or null where none was read. */
  value: string | null;
}

export type DescriptorValue = CharacteristicValue;

export interface Subscription {
  remove(): void;
}

/** A monitor's subscription; `subscribed` settles once the device has been asked to notify (true) or refused (false). */
export interface MonitorSubscription extends Subscription {
  subscribed: Promise<boolean>;
}

export interface BleManager {
  /** Starts a scan beside any other caller's; `listener` names it. */
  startDeviceScan(
    serviceUuids: string[] | null,
    options: unknown,
    listener: BleListener<BleDevice>,
  ): Promise<void>;
  /** Ends the scan started with `listener`, and only that one. */
  stopDeviceScan(listener: BleListener<BleDevice>): Promise<void>;
  connectToDevice(deviceId: string, options?: unknown): Promise<BleDevice>;
  discoverAllServicesAndCharacteristicsForDevice(deviceId: string): Promise<BleDevice>;
  onDeviceDisconnected(deviceId: string, listener: BleListener<BleDevice>): Subscription;
  cancelDeviceConnection(deviceId: string): Promise<BleDevice>;
  isDeviceConnected(deviceId: string): Promise<boolean>;
  requestMTUForDevice(deviceId: string, size: number): Promise<BleDevice>;
  servicesForDevice(deviceId: string): Promise<BleService[]>;
  characteristicsForDevice(deviceId: string, service: string): Promise<CharacteristicValue[]>;
  descriptorsForDevice(deviceId: string, service: string, characteristic: string): Promise<DescriptorValue[]>;
  readCharacteristicForDevice(deviceId: string, service: string, characteristic: string): Promise<CharacteristicValue>;
  writeCharacteristicWithResponseForDevice(
    deviceId: string,
    service: string,
    characteristic: string,
    value: string,
  ): Promise<CharacteristicValue>;
  writeCharacteristicWithoutResponseForDevice(
    deviceId: string,
    service: string,
    characteristic: string,
    value: string,
  ): Promise<CharacteristicValue>;
  readDescriptorForDevice(
    deviceId: string,
    service: string,
    characteristic: string,
    descriptor: string,
  ): Promise<DescriptorValue>;
  writeDescriptorForDevice(
    deviceId: string,
    service: string,
    characteristic: string,
    descriptor: string,
    value: string,
  ): Promise<DescriptorValue>;
  monitorCharacteristicForDevice(
    deviceId: string,
    service: string,
    characteristic: string,
    listener: BleListener<CharacteristicValue>,
  ): MonitorSubscription;
}
