// One user's scan on a Bluetooth LE manager. Several users scan at once (the Connect screen's instrument scan,
// the Device screen's chamber scan, the eTrex scan, a connection's discovery scan) over the host's one scan: each
// holds its own, so that its time-out or its stop ends that scan and never another user's.
import type { BleDevice, BleListener, BleManager } from './types';

export class DeviceScan {
  private own: { manager: BleManager; listener: BleListener<BleDevice> } | null = null;

  /** Starts this user's scan, in place of its earlier one; rejects with the manager's error when it cannot. */
  async start(manager: BleManager, serviceUuids: string[] | null, listener: BleListener<BleDevice>): Promise<void> {
    void this.stop().catch(() => undefined);
    // A listener of its own names this scan, whatever the caller passes.
    const own = { manager, listener: (error: Error | null, device: BleDevice | null) => listener(error, device) };
    this.own = own;
    try {
      await manager.startDeviceScan(serviceUuids, { allowDuplicates: false }, own.listener);
    } catch (err) {
      if (this.own === own) this.own = null;
      throw err;
    }
  }

  /** Ends this user's scan, if one runs; nothing when none does. */
  async stop(): Promise<void> {
    const own = this.own;
    this.own = null;
    if (own) await own.manager.stopDeviceScan(own.listener);
  }
}
