// The GATT database a peer offers and the interface every transport adapter (in-process host, BlueZ D-Bus
// service) plugs onto. UUIDs are 36-character lower-case texts; values are bytes.

export const PROP = {
  broadcast: 0x01,
  read: 0x02,
  writeWithoutResponse: 0x04,
  write: 0x08,
  notify: 0x10,
  indicate: 0x20,
} as const;

/** The client characteristic configuration descriptor: the notification switch. */
export const CCCD = '00002902-0000-1000-8000-00805f9b34fb';

export interface DescriptorDef { uuid: string }

export interface CharacteristicDef {
  uuid: string;
  service: string;
  /** Characteristic property bits (read 2, write without response 4, write 8, notify 16). */
  properties: number;
  descriptors: DescriptorDef[];
}

export interface ServiceDef {
  uuid: string;
  primary: boolean;
  characteristics: CharacteristicDef[];
}

export interface Advertisement {
  /** Local name, or null when the peer advertises none. */
  name: string | null;
  rssi: number | null;
  /** Advertised service UUIDs (may be empty). */
  services: string[];
}

export type Unsubscribe = () => void;

/**
 * A Bluetooth LE peripheral as a transport adapter sees it. Every operation answers through a promise that
 * rejects with one error text; operations on a link that is down reject with "not connected".
 */
export interface GattPeripheral {
  /** The device address, `DeviceAddress` text (six upper-case hex octets joined by ":"). */
  readonly address: string;
  /** What the peer advertises now, or null while it is off the air (restarting, switched off). */
  advertisement(): Advertisement | null;
  /** Its services, characteristics and descriptors. */
  database(): ServiceDef[];
  connect(): Promise<void>;
  disconnect(): void;
  isConnected(): boolean;
  read(service: string, characteristic: string): Promise<Uint8Array>;
  write(service: string, characteristic: string, value: Uint8Array, withResponse: boolean): Promise<void>;
  readDescriptor(service: string, characteristic: string, descriptor: string): Promise<Uint8Array>;
  writeDescriptor(service: string, characteristic: string, descriptor: string, value: Uint8Array): Promise<void>;
  /** Switches notifications on or off (the same switch as writing the 0x2902 descriptor). */
  setNotify(service: string, characteristic: string, on: boolean): Promise<void>;
  /** Every notification the peer sends while connected, in order. */
  onNotify(listener: (service: string, characteristic: string, value: Uint8Array) => void): Unsubscribe;
  /** The link went down from the peer's side (restart, link-loss fault, power off). */
  onLinkLost(listener: () => void): Unsubscribe;
}
