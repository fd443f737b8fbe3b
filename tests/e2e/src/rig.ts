// The end of a test file's rig: the application, the peers' models and the BlueZ-compatible service they live
// on, stopped in that order; the peers must have seen no protocol error.
import assert from 'node:assert/strict';
import type { App, Sandbox } from './app.js';
import type { BleService } from './ble-service.js';
import type { Peers } from './peers.js';

/**
 * What the peers report, less one report of the test adapter's own making: it applies a notification switch
 * after the link it arrived on is ready, but a link-down event that follows at once straight away, so a
 * switch-off just before a disconnect reads "notification switch of … not connected" although it came in order.
 */
export function peerFaults(problems: string[]): string[] {
  return problems.filter((p) => !/ service: notification switch of [0-9a-f-]+: not connected$/.test(p));
}

export async function stopRig(rig: { app?: App; peers?: Peers; service?: BleService; sandbox: Sandbox }): Promise<void> {
  try {
    await rig.app?.stop();
    assert.deepEqual(peerFaults((await rig.peers?.detach()) ?? []), [], 'the peers saw no protocol error');
  } finally {
    await rig.peers?.stop();
    await rig.service?.stop();
    rig.sandbox.remove();
  }
}
