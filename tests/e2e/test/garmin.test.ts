// The pairing and GLO commands of the real application through the page's bridge, against the BlueZ-compatible
// test service: a passkey pairing answered through ble://passkey-request, GLO discovery of classic devices, and
// the GLO serial link carrying the receiver's sentences.
import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';
import { App, Sandbox } from '../src/app.js';
import { BleService, type RecordEntry } from '../src/ble-service.js';
import { Peers } from '../src/peers.js';
import { waitFor } from '../src/webdriver.js';

const HANDHELD = 'C4:5B:BE:12:03:7F'; // LE, passkey
const GLO = '00:1A:7D:DA:71:01'; // classic, PIN, serial port
const PHONE = 'AA:BB:CC:00:00:02'; // classic, no serial port
const GGA = '$GPGGA,123519,4807.038,N,01131.000,E,1,08,0.9,545.4,M,46.9,M,,*47';
const RMC = '$GPRMC,123519,A,4807.038,N,01131.000,E,022.4,084.4,230394,003.1,W*6A';

const PROFILE = {
  adapter: { address: '00:AA:00:00:00:01', name: 'sim' },
  settings: { temporary_timeout_ms: 120_000, advertising_interval_ms: 100 },
  devices: [
    { address: HANDHELD, name: 'eTrex SE', rssi: -50, pairing: 'passkey' },
    { address: GLO, name: 'GLO 4A1B', rssi: -55, transport: 'bredr', pairing: 'pin', uuids: ['1101'] },
    { address: PHONE, name: 'Phone', rssi: -60, transport: 'bredr' },
  ],
};

interface Logged {
  event: string;
  payload: Record<string, unknown>;
}

const hex = (text: string): string => Buffer.from(text, 'utf8').toString('hex');

describe('pairing and the GLO through the page against the BlueZ-compatible service', () => {
  const sandbox = new Sandbox();
  let service: BleService;
  let app: App;

  const log = async (): Promise<Logged[]> =>
    ((await app.session.execute('return window.__garminLog;')) as { event: string; json: string }[]).map(({ event, json }) => ({
      event,
      payload: JSON.parse(json) as Record<string, unknown>,
    }));
  const events = async (name: string): Promise<Record<string, unknown>[]> =>
    (await log()).filter((e) => e.event === name).map((e) => e.payload);
  const recordsOf = async (op: string): Promise<RecordEntry[]> => (await service.control.records()).filter((r) => r.op === op);

  before(async () => {
    service = await BleService.start(PROFILE);
    app = await App.start(sandbox, { DBUS_SYSTEM_BUS_ADDRESS: service.bus });
    await app.session.evaluate(
      `window.__garminLog = [];
       for (const name of ['ble://passkey-request', 'glo://found', 'glo://state', 'glo://line']) {
         await window.__SLUICE_INTERNALS__.listen(name, (e) => window.__garminLog.push({ event: e.event, json: JSON.stringify(e.payload) }));
       }`,
    );
  });
  after(async () => {
    try {
      await app?.stop();
    } finally {
      await service?.stop();
      sandbox.remove();
    }
  });

  it('pairs the handheld by passkey through ble://passkey-request', async () => {
    assert.deepEqual(await app.invoke('ble_bond_state', { deviceId: HANDHELD }), { value: false });
    const pairing = app.invoke('ble_pair', { deviceId: HANDHELD });
    await waitFor('the passkey request', async () => ((await events('ble://passkey-request')).length === 1) || undefined);
    assert.deepEqual(await events('ble://passkey-request'), [{ deviceId: HANDHELD }]);
    const shown = (await recordsOf('agent_request'))[0]?.shown;
    assert.equal(shown, '012345');
    assert.deepEqual(await app.invoke('ble_submit_passkey', { deviceId: HANDHELD, passkey: 12345 }), { value: null });
    assert.deepEqual(await pairing, { value: null });
    assert.deepEqual(await app.invoke('ble_bond_state', { deviceId: HANDHELD }), { value: true });
    assert.deepEqual(await app.invoke('ble_submit_passkey', { deviceId: HANDHELD, passkey: 12345 }), {
      error: 'no pending passkey request',
    });
  });

  it('finds the GLO and a classic phone, not the handheld', async () => {
    assert.deepEqual(await app.invoke('glo_start_discovery'), { value: null });
    const macs = async () => new Set((await events('glo://found')).map((f) => f.mac));
    await waitFor('both classic devices', async () => ((await macs()).has(GLO) && (await macs()).has(PHONE)) || undefined);
    const found = await events('glo://found');
    assert.ok(found.some((f) => f.mac === GLO && f.name === 'GLO 4A1B'));
    for (const f of found) assert.deepEqual(Object.keys(f), ['mac', 'name']);
    assert.equal((await macs()).has(HANDHELD), false);
    assert.deepEqual(await app.invoke('glo_stop_discovery'), { value: null });
  });

  it('pairs the GLO with its PIN, connects and passes the sentences exactly; a silent link closes at once', async () => {
    const pairing = app.invoke('ble_pair', { deviceId: GLO });
    await waitFor('the PIN request', async () => ((await events('ble://passkey-request')).length === 2) || undefined);
    assert.deepEqual(await app.invoke('ble_submit_passkey', { deviceId: GLO, passkey: 1234 }), { value: null });
    assert.deepEqual(await pairing, { value: null });
    assert.deepEqual(await app.invoke('glo_connect', { deviceId: PHONE }), { error: 'no SPP service on device' });
    assert.deepEqual(await app.invoke('glo_connect', { deviceId: GLO }), { value: null });
    await waitFor('connected', async () => ((await events('glo://state')).length === 1) || undefined);
    assert.deepEqual(await events('glo://state'), [{ state: 'connected' }]);
    await service.control.call('serial_write', { address: GLO, value: hex(`${GGA}\r\n${RMC.slice(0, 12)}`) });
    await service.control.call('serial_write', { address: GLO, value: hex(`${RMC.slice(12)}\r\n`) });
    await waitFor('two lines', async () => ((await events('glo://line')).length === 2) || undefined);
    assert.deepEqual(await events('glo://line'), [{ line: GGA }, { line: RMC }]);
    const started = Date.now();
    assert.deepEqual(await app.invoke('glo_disconnect'), { value: null });
    await waitFor('disconnected', async () => ((await events('glo://state')).length === 2) || undefined);
    assert.ok(Date.now() - started < 1000, `the silent link took ${Date.now() - started} ms to close`);
    assert.deepEqual((await events('glo://state'))[1], { state: 'disconnected' });
    await waitFor('the link closed at the service', async () => (await recordsOf('serial_closed')).length === 1 || undefined);
  });

  it('forgets a bond: removal reads false', async () => {
    assert.deepEqual(await app.invoke('ble_remove_bond', { deviceId: GLO }), { value: null });
    assert.deepEqual(await app.invoke('ble_bond_state', { deviceId: GLO }), { value: false });
  });
});

describe('the GLO receiver model through the real app', () => {
  const sandbox = new Sandbox();
  const RECEIVER = '00:1A:7D:DA:71:02';
  let service: BleService;
  let peers: Peers;
  let app: App;
  const lines = async (): Promise<string[]> =>
    ((await app.session.execute('return window.__gloLines;')) as string[]);

  before(async () => {
    service = await BleService.start({ adapter: { address: '00:AA:00:00:00:01', name: 'sim' }, devices: [] });
    peers = Peers.start(service.controlPath);
    // Split and packed writes, CR CR LF, a byte that is no UTF-8 and a 10 000-byte line, at 5 ticks a second.
    await peers.glo(RECEIVER, { rateHz: 5, split: true, lineEnding: '\r\r\n', badUtf8: true, longLine: true });
    app = await App.start(sandbox, { DBUS_SYSTEM_BUS_ADDRESS: service.bus });
    await app.session.evaluate(
      `window.__gloLines = [];
       await window.__SLUICE_INTERNALS__.listen('glo://line', (e) => window.__gloLines.push(e.payload.line));`,
    );
  });
  after(async () => {
    try {
      await app?.stop();
      assert.deepEqual(await peers?.detach(), []);
    } finally {
      await peers?.stop();
      await service?.stop();
      sandbox.remove();
    }
  });

  it('gets whole sentences, the broken byte as U+FFFD, and no trace of the overlong line', async () => {
    assert.deepEqual(await app.invoke('glo_connect', { deviceId: RECEIVER }), { value: null });
    await waitFor('four sentences', async () => ((await lines()).length >= 4) || undefined);
    const got = (await lines()).slice(0, 4);
    assert.equal(got[0], '$GPGGA,\uFFFD123519,4807.038,N,01131.000,E,1,08,0.9,545.4,M,46.9,M,,*47');
    assert.equal(got[1], '$GPRMC,123519,A,4807.038,N,01131.000,E,022.4,084.4,230394,003.1,W*6A');
    assert.ok(got[2]!.startsWith('$GPGGA,\uFFFD123520,'));
    for (const l of await lines()) assert.ok(l.length < 200 && !l.includes('\r'), `line ${l.slice(0, 40)}…`);
    assert.deepEqual(await app.invoke('glo_disconnect'), { value: null });
  });
});
