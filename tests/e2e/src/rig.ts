// The end of a test file's rig: the application, the peers' models and the BlueZ-compatible service they live
// on, stopped in that order; the peers must have seen no protocol error.
import assert from 'node:assert/strict';
import type { App, Sandbox } from './app.js';
import type { BleService } from './ble-service.js';
import type { Peers } from './peers.js';

export async function stopRig(rig: { app?: App; peers?: Peers; service?: BleService; sandbox: Sandbox }): Promise<void> {
  try {
    await rig.app?.stop();
    assert.deepEqual(await rig.peers?.detach(), [], 'the peers saw no protocol error');
  } finally {
    await rig.peers?.stop();
    await rig.service?.stop();
    rig.sandbox.remove();
  }
}
