// The shared case table of the test peers (tests/fixtures/instrument/host-cases.json), which the in-process host
// of tools/sim also answers, run through the real application's bridge against the BlueZ-compatible service
// carrying the peers' instrument and chamber: both roads must answer alike.
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { after, before, describe, it } from 'node:test';
import { App, Sandbox } from '../src/app.js';
import { BleService } from '../src/ble-service.js';
import { Peers } from '../src/peers.js';

interface Step {
  cmd: string;
  args: Record<string, unknown>;
  result?: unknown;
  error?: string;
  errorPrefix?: string;
  fails?: true;
}
interface Case {
  name: string;
  steps: Step[];
}
interface Table {
  instrument: { profile: string; address: string };
  chamber: { profile: string; address: string };
  cases: Case[];
}

const top = process.env.SLUICE_TOP ?? join(process.cwd(), '../..');
const table = JSON.parse(readFileSync(join(top, 'tests/fixtures/instrument/host-cases.json'), 'utf8')) as Table;

/**
 * Cases where the real host answers otherwise than the table, by case name, with the reason. Each still runs
 * (as a to-do), so a fix shows at once.
 */
const KNOWN_DIFFERENCES: Record<string, string> = {};

function substitute(value: unknown, ids: Record<string, string>): unknown {
  if (typeof value === 'string') return ids[value] ?? value;
  if (Array.isArray(value)) return value.map((v) => substitute(v, ids));
  if (value && typeof value === 'object') {
    return Object.fromEntries(Object.entries(value).map(([k, v]) => [k, substitute(v, ids)]));
  }
  return value;
}

function check(step: Step, outcome: { value?: unknown; error?: unknown }): void {
  const what = `${step.cmd} ${JSON.stringify(step.args)}`;
  if ('result' in step) {
    assert.deepEqual(outcome, { value: step.result }, what);
    // The keys in the order the table gives them (deepEqual does not look at the order).
    assert.equal(JSON.stringify(outcome.value), JSON.stringify(step.result), what);
  }
  else if (step.error !== undefined) assert.deepEqual(outcome, { error: step.error }, what);
  else {
    assert.equal(typeof outcome.error, 'string', `${what} should fail: ${JSON.stringify(outcome)}`);
    if (step.errorPrefix !== undefined) {
      assert.ok((outcome.error as string).startsWith(step.errorPrefix), `${what}: ${String(outcome.error)}`);
    }
  }
}

describe('the shared host case table through the real application', () => {
  const sandbox = new Sandbox();
  let service: BleService;
  let peers: Peers;
  let app: App;

  before(async () => {
    service = await BleService.start({ adapter: { address: '00:AA:00:00:00:01', name: 'sim' }, settings: {}, devices: [] });
    peers = Peers.start(service.controlPath);
    app = await App.start(sandbox, { DBUS_SYSTEM_BUS_ADDRESS: service.bus });
  });
  after(async () => {
    try {
      await app?.stop();
    } finally {
      await peers?.stop();
      await service?.stop();
      sandbox.remove();
    }
  });

  for (const c of table.cases) {
    it(c.name, { todo: KNOWN_DIFFERENCES[c.name] }, async () => {
      // Afresh: new models, connected and discovered, as the in-process road starts every case.
      const ids = await peers.attach({ instrument: table.instrument.profile, chamber: table.chamber.profile });
      assert.deepEqual(ids, { instrument: table.instrument.address, chamber: table.chamber.address });
      const devices = [table.instrument.address, table.chamber.address];
      let failure: unknown;
      try {
        for (const deviceId of devices) {
          assert.deepEqual(await app.invoke('ble_connect', { deviceId }), { value: null });
          assert.deepEqual(await app.invoke('ble_discover', { deviceId }), { value: null });
        }
        const names = { $instrument: table.instrument.address, $chamber: table.chamber.address };
        for (const step of c.steps) {
          check(step, await app.invoke(step.cmd, substitute(step.args, names)));
        }
      } catch (e) {
        failure = e;
      }
      for (const deviceId of devices) await app.invoke('ble_disconnect', { deviceId });
      await app.invoke('ble_stop_scan');
      const problems = await peers.detach();
      if (failure) throw failure;
      assert.deepEqual(problems, [], 'no protocol error and no error between the service and the models');
    });
  }
});
