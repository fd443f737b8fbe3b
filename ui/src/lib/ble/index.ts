// The facade every Bluetooth LE user goes through.
import { isDesktopHost } from '../bridge/host';
import { getHostBleManager } from './hostBleManager';
import type { BleDevice, BleManager } from './types';
import { createUnavailableBleManager } from './unavailableBleManager';

export * from './bytes';
export type * from './types';
export { getHostBleManager } from './hostBleManager';
export { DeviceScan } from './deviceScan';

let browserManager: BleManager | null = null;

/** The host manager inside the desktop host; elsewhere a manager that refuses every operation. */
export function getBleManager(): BleManager {
  if (isDesktopHost()) return getHostBleManager();
  browserManager ??= createUnavailableBleManager();
  return browserManager;
}

/** The desktop needs no run-time permission for Bluetooth. */
export async function checkAndRequestBlePermissions(): Promise<boolean> {
  return true;
}

/** Automatic reconnection of a lost link is offered only inside the desktop host. */
export function bleAutoReconnectSupported(): boolean {
  return isDesktopHost();
}

export const DISCOVER_TIMEOUT_MS = 12000;
const ABORT_CHECK_MS = 200;

/**
 * Waits until the device has been seen by a scan filtered on one service, or until the time-out passes.
 * Rejects only with "aborted" when the signal is aborted; a device that never shows up is the caller's
 * following connection attempt to report.
 */
export function discoverBleDevice(
  deviceId: string,
  serviceUuid: string,
  signal?: AbortSignal,
  timeoutMs = DISCOVER_TIMEOUT_MS,
): Promise<void> {
  const manager = getBleManager();
  return new Promise<void>((resolve, reject) => {
    let done = false;
    const finish = (aborted: boolean) => {
      if (done) return;
      done = true;
      clearTimeout(timer);
      clearInterval(abortCheck);
      void manager.stopDeviceScan(seen).catch(() => undefined);
      if (aborted) reject(new Error('aborted'));
      else resolve();
    };
    const seen = (error: Error | null, device: BleDevice | null) => {
      if (error || device?.id === deviceId) finish(false);
    };
    const timer = setTimeout(() => finish(false), timeoutMs);
    const abortCheck = setInterval(() => {
      if (signal?.aborted) finish(true);
    }, ABORT_CHECK_MS);
    if (signal?.aborted) {
      finish(true);
      return;
    }
    manager.startDeviceScan([serviceUuid], null, seen).catch(() => undefined);
  });
}
