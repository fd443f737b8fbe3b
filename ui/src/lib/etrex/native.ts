// The host's side of the handheld: pairing before the interface's own session connects.
import { hostInvoke, isDesktopHost } from '@/lib/bridge/host';

/** Pairs the handheld through the host (which may ask the operator for its passkey); fails when pairing fails.
 *  Outside the desktop host there is no pairing to do. */
export async function ensureBonded(deviceId: string): Promise<void> {
  if (!isDesktopHost()) return;
  await hostInvoke('ble_pair', { deviceId });
}
