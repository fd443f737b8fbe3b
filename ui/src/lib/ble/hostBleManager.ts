// The Bluetooth LE manager inside the desktop host: the host's ble_ commands and ble:// events.
import { hostInvoke, hostListen } from '../bridge/host';
import type {
  BleDevice,
  BleListener,
  BleManager,
  BleService,
  CharacteristicValue,
  DescriptorValue,
  MonitorSubscription,
  Subscription,
} from './types';

interface ScanPayload {
  id: string;
  name: string | null;
  rssi: number | null;
  services?: string[];
}
interface NotifyPayload {
  deviceId: string;
  characteristic: string;
  value: string;
}
interface DisconnectPayload {
  deviceId: string;
}
interface CharacteristicInfo {
  uuid: string;
  properties: number;
}

/**
 * Whether a report passes a scan's service filter, by the host's own rule: an advertised service and a filter
 * service agree in their first six characters (both at least that long). A report that does not list what it
 * advertises cannot be told apart and reaches every scan.
 */
export function passesServiceFilter(filter: readonly string[], advertised: readonly string[] | null): boolean {
  if (filter.length === 0 || advertised === null) return true;
  const prefix = (uuid: string) => (uuid.length >= 6 ? uuid.slice(0, 6).toLowerCase() : null);
  const wanted = new Set(filter.map(prefix).filter((p): p is string => p !== null));
  return advertised.some((uuid) => {
    const p = prefix(uuid);
    return p !== null && wanted.has(p);
  });
}

/** Monitors are keyed by the device id as given and the characteristic UUID in lower case. */
export function monitorKey(deviceId: string, characteristic: string): string {
  return `${deviceId}|${characteristic.toLowerCase()}`;
}

class HostBleManager implements BleManager {
  /** The live scans, each by the listener its starter gave, with the service filter it asked for. */
  private readonly scans = new Map<BleListener<BleDevice>, string[]>();
  // The host runs one scan for the page: its ble_scan and ble_stop_scan go one after the other, each deciding
  // when its turn comes, so that a stop answered late never ends the scan a later start asked for.
  private scanChain: Promise<unknown> = Promise.resolve();
  // Whether the host's scan may be running, as its answers left it. A refused ble_scan leaves running what ran
  // before it; a ble_stop_scan that failed to reach the host leaves it unknown, so it is taken as running.
  private hostScanning = false;
  private readonly monitors = new Map<string, Set<BleListener<CharacteristicValue>>>();
  private readonly disconnectListeners = new Map<string, Set<BleListener<BleDevice>>>();
  private listenersInstalled: Promise<void> | null = null;
  // Subscribe and unsubscribe of one key run one after the other: the host answers its tasks in the order they
  // finish, so a re-arm sent without waiting could end unsubscribed.
  private readonly subscriptionChains = new Map<string, Promise<unknown>>();

  private device(id: string, name: string | null = null, rssi: number | null = null, serviceUuids: string[] | null = null): BleDevice {
    return {
      id,
      name,
      rssi,
      serviceUuids,
      services: () => this.servicesForDevice(id),
      requestMTU: async () => this.device(id),
    };
  }

  private installListeners(): Promise<void> {
    this.listenersInstalled ??= (async () => {
      await hostListen<ScanPayload>('ble://scan', ({ payload }) => {
        const advertised = payload.services ?? null;
        for (const [listener, filter] of [...this.scans]) {
          if (this.scans.get(listener) !== filter || !passesServiceFilter(filter, advertised)) continue;
          listener(null, this.device(payload.id, payload.name, payload.rssi, advertised));
        }
      });
      await hostListen<NotifyPayload>('ble://notify', ({ payload }) => {
        const listeners = this.monitors.get(monitorKey(payload.deviceId, payload.characteristic));
        if (!listeners) return;
        for (const listener of [...listeners]) {
          listener(null, { uuid: payload.characteristic, value: payload.value });
        }
      });
      await hostListen<DisconnectPayload>('ble://disconnect', ({ payload }) => {
        const listeners = this.disconnectListeners.get(payload.deviceId);
        if (!listeners) return;
        for (const listener of [...listeners]) listener(null, this.device(payload.deviceId));
      });
    })().catch((err) => {
      this.listenersInstalled = null;
      throw err;
    });
    return this.listenersInstalled;
  }

  private chain<T>(key: string, step: () => Promise<T>): Promise<T> {
    const previous = this.subscriptionChains.get(key) ?? Promise.resolve();
    const next = previous.then(step, step);
    const tail = next.catch(() => undefined);
    this.subscriptionChains.set(key, tail);
    void tail.then(() => {
      if (this.subscriptionChains.get(key) === tail) this.subscriptionChains.delete(key);
    });
    return next;
  }

  /**
   * Runs one scan change in its turn. Every change ends by stopping the host's scan when no scan lives any
   * more, whatever the change was and however it ended: this is where the host is kept scanning exactly while
   * some scan lives (a start adds its scan before its turn and drops it again when the host refuses it).
   */
  private scanStep(step: () => Promise<void>): Promise<void> {
    const run = async () => {
      try {
        await step();
      } finally {
        await this.stopHostScanWhenNoneLive();
      }
    };
    const next = this.scanChain.then(run, run);
    this.scanChain = next.catch(() => undefined);
    return next;
  }

  private async stopHostScanWhenNoneLive(): Promise<void> {
    if (this.scans.size > 0 || !this.hostScanning) return;
    await hostInvoke('ble_stop_scan', {});
    this.hostScanning = false;
  }

  /**
   * Starts a scan of the caller's own beside any other live one: the host's one scan then looks for what every
   * live scan looks for, and each listener gets only the reports its own filter lets through. The listener is
   * the scan's name: `stopDeviceScan` with it ends this scan and no other. A scan the host refuses does not
   * live: the start rejects with the host's text.
   */
  async startDeviceScan(serviceUuids: string[] | null, _options: unknown, listener: BleListener<BleDevice>) {
    // Registered before the first wait: a stop that comes while this start is under way finds it.
    const filter = serviceUuids ?? [];
    this.scans.set(listener, filter);
    const live = () => this.scans.get(listener) === filter;
    await this.scanStep(async () => {
      try {
        await this.installListeners();
        if (!live()) return; // stopped, or started again, before its turn came
        await hostInvoke('ble_scan', { services: this.hostFilter() });
        this.hostScanning = true;
      } catch (err) {
        // No scan runs for it: a listener left behind would take reports nobody asked for.
        if (live()) this.scans.delete(listener);
        throw err;
      }
    });
  }

  /** Ends the scan started with `listener`; the host's scan ends with the last live one. */
  async stopDeviceScan(listener: BleListener<BleDevice>) {
    if (!this.scans.delete(listener)) return;
    // Nothing of its own to send: the end of its turn stops the host when no other scan lives.
    await this.scanStep(async () => undefined);
  }

  /** What every live scan looks for: no filter when one of them has none, else all their services. */
  private hostFilter(): string[] {
    const filters = [...this.scans.values()];
    if (filters.some((f) => f.length === 0)) return [];
    return [...new Set(filters.flat())];
  }

  async connectToDevice(deviceId: string) {
    await this.installListeners();
    await hostInvoke('ble_connect', { deviceId });
    return this.device(deviceId);
  }

  async discoverAllServicesAndCharacteristicsForDevice(deviceId: string) {
    await hostInvoke('ble_discover', { deviceId });
    return this.device(deviceId);
  }

  onDeviceDisconnected(deviceId: string, listener: BleListener<BleDevice>): Subscription {
    void this.installListeners().catch(() => undefined);
    let set = this.disconnectListeners.get(deviceId);
    if (!set) this.disconnectListeners.set(deviceId, (set = new Set()));
    set.add(listener);
    return {
      remove: () => {
        const current = this.disconnectListeners.get(deviceId);
        current?.delete(listener);
        if (current?.size === 0) this.disconnectListeners.delete(deviceId);
      },
    };
  }

  async cancelDeviceConnection(deviceId: string) {
    await hostInvoke('ble_disconnect', { deviceId });
    return this.device(deviceId);
  }

  isDeviceConnected(deviceId: string) {
    return hostInvoke<boolean>('ble_is_connected', { deviceId });
  }

  async requestMTUForDevice(deviceId: string) {
    return this.device(deviceId);
  }

  async servicesForDevice(deviceId: string): Promise<BleService[]> {
    const uuids = await hostInvoke<string[]>('ble_services', { deviceId });
    return uuids.map((uuid) => ({ uuid, characteristics: () => this.characteristicsForDevice(deviceId, uuid) }));
  }

  async characteristicsForDevice(deviceId: string, service: string): Promise<CharacteristicValue[]> {
    const infos = await hostInvoke<CharacteristicInfo[]>('ble_characteristics', { deviceId, service });
    return infos.map(({ uuid }) => ({ uuid, value: null }));
  }

  async descriptorsForDevice(deviceId: string, service: string, characteristic: string): Promise<DescriptorValue[]> {
    const uuids = await hostInvoke<string[]>('ble_descriptors', { deviceId, service, characteristic });
    return uuids.map((uuid) => ({ uuid, value: null }));
  }

  async readCharacteristicForDevice(deviceId: string, service: string, characteristic: string) {
    const value = await hostInvoke<string>('ble_read', { deviceId, service, characteristic });
    return { uuid: characteristic, value };
  }

  private async write(deviceId: string, service: string, characteristic: string, value: string, withResponse: boolean) {
    await hostInvoke('ble_write', { deviceId, service, characteristic, value, withResponse });
    return { uuid: characteristic, value };
  }

  writeCharacteristicWithResponseForDevice(deviceId: string, service: string, characteristic: string, value: string) {
    return this.write(deviceId, service, characteristic, value, true);
  }

  writeCharacteristicWithoutResponseForDevice(deviceId: string, service: string, characteristic: string, value: string) {
    return this.write(deviceId, service, characteristic, value, false);
  }

  async readDescriptorForDevice(deviceId: string, service: string, characteristic: string, descriptor: string) {
    const value = await hostInvoke<string>('ble_read_descriptor', { deviceId, service, characteristic, descriptor });
    return { uuid: descriptor, value };
  }

  async writeDescriptorForDevice(
    deviceId: string,
    service: string,
    characteristic: string,
    descriptor: string,
    value: string,
  ) {
    await hostInvoke('ble_write_descriptor', { deviceId, service, characteristic, descriptor, value });
    return { uuid: descriptor, value };
  }

  monitorCharacteristicForDevice(
    deviceId: string,
    service: string,
    characteristic: string,
    listener: BleListener<CharacteristicValue>,
  ): MonitorSubscription {
    const key = monitorKey(deviceId, characteristic);
    let set = this.monitors.get(key);
    if (!set) this.monitors.set(key, (set = new Set()));
    set.add(listener);
    const args = { deviceId, service, characteristic };

    const subscribed = this.chain(key, async () => {
      try {
        await this.installListeners();
        await hostInvoke('ble_subscribe', args);
        return true;
      } catch (err) {
        listener(err instanceof Error ? err : new Error(String(err)), null);
        return false;
      }
    });

    let removed = false;
    return {
      subscribed,
      remove: () => {
        if (removed) return;
        removed = true;
        const current = this.monitors.get(key);
        current?.delete(listener);
        // Other listeners under the same key keep the subscription: unsubscribe only with the last one.
        if (current && current.size > 0) return;
        this.monitors.delete(key);
        void this.chain(key, () => hostInvoke('ble_unsubscribe', args)).catch(() => undefined);
      },
    };
  }
}

let hostManager: HostBleManager | null = null;

/** The one host manager of the page, made on first call. */
export function getHostBleManager(): BleManager {
  hostManager ??= new HostBleManager();
  return hostManager;
}
