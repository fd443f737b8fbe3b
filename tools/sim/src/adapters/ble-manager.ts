// A `BleManager`-shaped object over a host bridge (the FakeHost, or anything with `invoke`/`listen`), for
// interface tests that want the manager's surface without the page's own bridge code. Values are base64 text.

export interface BridgeLike {
  invoke(cmd: string, args?: Record<string, unknown>): Promise<unknown>;
  listen<T = unknown>(event: string, handler: (e: { event: string; payload: T }) => void): Promise<() => void>;
}

export interface SimDevice { id: string; name: string | null; rssi: number | null }
export interface SimCharacteristicValue { uuid: string; value: string | null }
export interface SimSubscription { remove(): void }
export type Listener<T> = (error: Error | null, value: T | null) => void;

const fail = (e: unknown) => new Error(typeof e === 'string' ? e : e instanceof Error ? e.message : String(e));

export class SimBleManager {
  private scanListener: Listener<SimDevice> | null = null;
  private monitors = new Map<string, Set<Listener<SimCharacteristicValue>>>();
  private disconnects = new Map<string, Set<Listener<SimDevice>>>();
  private installing: Promise<void> | null = null;

  constructor(private bridge: BridgeLike) {}

  private call(cmd: string, args: Record<string, unknown> = {}): Promise<unknown> {
    return this.bridge.invoke(cmd, args).catch((e) => { throw fail(e); });
  }

  private install(): Promise<void> {
    this.installing ??= (async () => {
      await this.bridge.listen<{ id: string; name: string | null; rssi: number | null }>('ble://scan', (e) => {
        this.scanListener?.(null, { id: e.payload.id, name: e.payload.name, rssi: e.payload.rssi });
      });
      await this.bridge.listen<{ deviceId: string; characteristic: string; value: string }>('ble://notify', (e) => {
        const set = this.monitors.get(`${e.payload.deviceId}|${e.payload.characteristic.toLowerCase()}`);
        for (const l of [...(set ?? [])]) l(null, { uuid: e.payload.characteristic, value: e.payload.value });
      });
      await this.bridge.listen<{ deviceId: string }>('ble://disconnect', (e) => {
        for (const l of [...(this.disconnects.get(e.payload.deviceId) ?? [])]) l(null, { id: e.payload.deviceId, name: null, rssi: null });
      });
    })();
    return this.installing;
  }

  async startDeviceScan(uuids: string[] | null, _options: unknown, listener: Listener<SimDevice>): Promise<void> {
    await this.install();
    this.scanListener = listener;
    await this.call('ble_scan', { services: uuids ?? [] });
  }

  async stopDeviceScan(): Promise<void> {
    this.scanListener = null;
    await this.call('ble_stop_scan');
  }

  async connectToDevice(deviceId: string, _options?: unknown): Promise<SimDevice> {
    await this.install();
    await this.call('ble_connect', { deviceId });
    return { id: deviceId, name: null, rssi: null };
  }

  async discoverAllServicesAndCharacteristicsForDevice(deviceId: string): Promise<SimDevice> {
    await this.call('ble_discover', { deviceId });
    return { id: deviceId, name: null, rssi: null };
  }

  onDeviceDisconnected(deviceId: string, listener: Listener<SimDevice>): SimSubscription {
    void this.install();
    let set = this.disconnects.get(deviceId);
    if (!set) { set = new Set(); this.disconnects.set(deviceId, set); }
    set.add(listener);
    return { remove: () => { set!.delete(listener); } };
  }

  async cancelDeviceConnection(deviceId: string): Promise<SimDevice> {
    await this.call('ble_disconnect', { deviceId });
    return { id: deviceId, name: null, rssi: null };
  }

  async isDeviceConnected(deviceId: string): Promise<boolean> {
    return (await this.call('ble_is_connected', { deviceId })) as boolean;
  }

  async requestMTUForDevice(deviceId: string, _mtu: number): Promise<SimDevice> {
    return { id: deviceId, name: null, rssi: null };
  }

  async servicesForDevice(deviceId: string): Promise<{ uuid: string }[]> {
    return ((await this.call('ble_services', { deviceId })) as string[]).map((uuid) => ({ uuid }));
  }

  async characteristicsForDevice(deviceId: string, service: string): Promise<SimCharacteristicValue[]> {
    const list = (await this.call('ble_characteristics', { deviceId, service })) as { uuid: string }[];
    return list.map((c) => ({ uuid: c.uuid, value: null }));
  }

  async descriptorsForDevice(deviceId: string, service: string, characteristic: string): Promise<SimCharacteristicValue[]> {
    const list = (await this.call('ble_descriptors', { deviceId, service, characteristic })) as string[];
    return list.map((uuid) => ({ uuid, value: null }));
  }

  async readCharacteristicForDevice(deviceId: string, service: string, characteristic: string): Promise<SimCharacteristicValue> {
    const value = (await this.call('ble_read', { deviceId, service, characteristic })) as string;
    return { uuid: characteristic, value };
  }

  async writeCharacteristicWithResponseForDevice(deviceId: string, service: string, characteristic: string, value: string) {
    await this.call('ble_write', { deviceId, service, characteristic, value, withResponse: true });
    return { uuid: characteristic, value };
  }

  async writeCharacteristicWithoutResponseForDevice(deviceId: string, service: string, characteristic: string, value: string) {
    await this.call('ble_write', { deviceId, service, characteristic, value, withResponse: false });
    return { uuid: characteristic, value };
  }

  async readDescriptorForDevice(deviceId: string, service: string, characteristic: string, descriptor: string) {
    const value = (await this.call('ble_read_descriptor', { deviceId, service, characteristic, descriptor })) as string;
    return { uuid: descriptor, value };
  }

  async writeDescriptorForDevice(deviceId: string, service: string, characteristic: string, descriptor: string, value: string) {
    await this.call('ble_write_descriptor', { deviceId, service, characteristic, descriptor, value });
    return { uuid: descriptor, value };
  }

  monitorCharacteristicForDevice(deviceId: string, service: string, characteristic: string,
    listener: Listener<SimCharacteristicValue>): SimSubscription {
    const key = `${deviceId}|${characteristic.toLowerCase()}`;
    let set = this.monitors.get(key);
    if (!set) { set = new Set(); this.monitors.set(key, set); }
    set.add(listener);
    void (async () => {
      await this.install();
      try { await this.call('ble_subscribe', { deviceId, service, characteristic }); } catch (e) { listener(e as Error, null); }
    })();
    return {
      remove: () => {
        set!.delete(listener);
        this.call('ble_unsubscribe', { deviceId, service, characteristic }).catch(() => {});
      },
    };
  }
}
