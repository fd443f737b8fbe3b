// The end of a test file's rig: the application, the peers' models and the BlueZ-compatible service they live
// on, stopped in that order; the peers must have seen no protocol error.
import assert from 'node:assert/strict';
import { afterEach } from 'node:test';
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

/** Operations of the service's record that are GATT traffic, left out of the record a failed test reports. */
const GATT_TRAFFIC = new Set(['read', 'write', 'read_descriptor', 'write_descriptor', 'notification', 'serial_data']);
const REPORTED_RECORDS = 400;

/**
 * After every failed test of the calling suite, writes to standard error (which the e2e stage keeps for a file
 * with a failed test) the BlueZ-compatible service's record since it was last cleared, without its GATT traffic:
 * the links, discoveries, pairings and agent calls, the latest 400. That tells which device the application
 * connected, paired or forgot, and when.
 */
export function reportServiceOnFailure(service: () => BleService | undefined): void {
  afterEach(async (t) => {
    // TestContext.passed (Node 20.12 and later); an older runner reports nothing here.
    if ((t as { passed?: boolean }).passed !== false) return;
    const running = service();
    if (!running) return;
    const head = `--- the BlueZ-compatible service's record after the failed test "${t.name}"`;
    try {
      const records = (await running.control.records()).filter((r) => !GATT_TRAFFIC.has(r.op)).slice(-REPORTED_RECORDS);
      process.stderr.write(`${head} (without GATT traffic, ${records.length} entries)\n${records.map((r) => JSON.stringify(r)).join('\n')}\n`);
    } catch (e) {
      process.stderr.write(`${head}: not read: ${String(e)}\n`);
    }
  });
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
