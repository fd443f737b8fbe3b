// The real application's Bluetooth LE commands through the page's bridge, against the BlueZ-compatible test
// service on a private bus.
import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';
import { App, Sandbox } from '../src/app.js';
import { baseUuid, BleService, type RecordEntry } from '../src/ble-service.js';
import { sleep, waitFor } from '../src/webdriver.js';

const CHAMBER = 'C4:5B:BE:12:03:7F'; // named, advertises 0x5300
const UNNAMED = 'C4:5B:BE:12:03:80'; // no name, advertises 0x5301 only
const OTHER = 'C4:5B:BE:12:03:81'; // added later; advertises only 0x180f, so a 0x5300 filter drops it

const PROFILE = {
  adapter: { address: '00:AA:00:00:00:01', name: 'sim' },
  // Devices stay known for the whole file even after the scan stops.
  settings: { temporary_timeout_ms: 120_000, advertising_interval_ms: 100 },
  devices: [
    {
      address: CHAMBER,
      name: 'TARN-0042',
      rssi: -60,
      uuids: ['5300'],
      services: [
        {
          uuid: '5300',
          characteristics: [
            { uuid: '5310', flags: ['read', 'notify'], value: '0a0b', descriptors: [{ uuid: '2902', value: '0000', flags: ['read', 'write'] }] },
            { uuid: '5311', flags: ['write', 'write-without-response'], value: '' },
          ],
        },
        { uuid: '5301', characteristics: [{ uuid: '5320', flags: ['read', 'indicate'], value: 'ff' }] },
        { uuid: '180a', characteristics: [{ uuid: '2a29', flags: ['read'], value: '54' }] },
      ],
    },
    {
      address: UNNAMED,
      rssi: -70,
      uuids: ['5301'],
      services: [{ uuid: '5301', characteristics: [{ uuid: '5320', flags: ['read'], value: '00' }] }],
    },
  ],
};

const OTHER_DEVICE = {
  address: OTHER,
  name: 'Battery-7',
  rssi: -65,
  uuids: ['180f'],
  services: [{ uuid: '180f', characteristics: [{ uuid: '2a19', flags: ['read'], value: '5a' }] }],
};

/** BlueZ's TemporaryTimeout: an unpaired device's object goes this long after it was last heard or disconnected. */
const TEMPORARY_TIMEOUT_MS = 30_000;
const AWAY_MS = 40_000;

interface ServiceState {
  devices: Record<string, { present: boolean; object: boolean; connected: boolean }>;
}

interface Logged {
  event: string;
  payload: Record<string, unknown>;
}

describe('Bluetooth LE through the page against the BlueZ-compatible service', () => {
  const sandbox = new Sandbox();
  let service: BleService;
  let app: App;

  // The page keeps each payload as JSON text, so that its key order survives the way back through WebDriver.
  const parse = (log: { event: string; json: string }[]): Logged[] =>
    log.map(({ event, json }) => ({ event, payload: JSON.parse(json) as Record<string, unknown> }));
  /** The events the page's listeners got since the last call, oldest first. */
  const drain = async (): Promise<Logged[]> =>
    parse(await app.session.execute('const log = window.__bleLog; window.__bleLog = []; return log;'));
  /** The same without clearing them. */
  const peek = async (): Promise<Logged[]> => parse(await app.session.execute('return window.__bleLog;'));
  const char = (service: string, characteristic: string) => ({
    deviceId: CHAMBER,
    service: baseUuid(service),
    characteristic: baseUuid(characteristic),
  });
  const recordsOf = async (op: string, since: number): Promise<RecordEntry[]> =>
    (await service.control.records(since)).filter((r) => r.op === op);
  const lastSeq = async (): Promise<number> => {
    const all = await service.control.records();
    return all.length ? all[all.length - 1]!.seq : 0;
  };

  before(async () => {
    service = await BleService.start(PROFILE);
    app = await App.start(sandbox, { DBUS_SYSTEM_BUS_ADDRESS: service.bus });
    await app.session.evaluate(
      `window.__bleLog = [];
       for (const name of ['ble://scan', 'ble://notify', 'ble://disconnect']) {
         await window.__SLUICE_INTERNALS__.listen(name, (e) => window.__bleLog.push({ event: e.event, json: JSON.stringify(e.payload) }));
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

  it('scans without a filter: every device, repeatedly, with a null name for the unnamed one', async () => {
    assert.deepEqual(await app.invoke('ble_scan', { services: [] }), { value: null });
    await sleep(1500);
    assert.deepEqual(await app.invoke('ble_stop_scan'), { value: null });
    const reports = (await drain()).filter((e) => e.event === 'ble://scan').map((e) => e.payload);
    const of = (id: string) => reports.filter((r) => r.id === id);
    assert.ok(of(CHAMBER).length >= 3, `repeats of ${CHAMBER}: ${of(CHAMBER).length}`);
    assert.ok(of(UNNAMED).length >= 3, `repeats of ${UNNAMED}: ${of(UNNAMED).length}`);
    for (const r of of(CHAMBER)) {
      assert.deepEqual(Object.keys(r), ['id', 'name', 'rssi', 'services']);
      assert.deepEqual(r.services, [baseUuid('5300')]);
      assert.equal(r.name, 'TARN-0042');
      assert.ok(Number.isInteger(r.rssi) && Math.abs((r.rssi as number) + 60) <= 1, `rssi ${r.rssi}`);
    }
    for (const r of of(UNNAMED)) {
      assert.equal(r.name, null);
      assert.deepEqual(r.services, [baseUuid('5301')]);
    }
  });

  it('applies the 6-character service filter: "5300" reports nothing, the full 0x5300 UUID reports 0x53xx', async () => {
    const scanFor = async (services: string[]): Promise<Set<unknown>> => {
      await drain();
      assert.deepEqual(await app.invoke('ble_scan', { services }), { value: null });
      await sleep(1200);
      assert.deepEqual(await app.invoke('ble_stop_scan'), { value: null });
      await sleep(200); // reports already on their way
      return new Set((await drain()).filter((e) => e.event === 'ble://scan').map((e) => e.payload.id));
    };
    assert.deepEqual(await scanFor(['5300']), new Set());
    // Upper case matches like lower case; the unnamed device's 0x5301 shares the 6-character prefix.
    assert.deepEqual(await scanFor([baseUuid('5300').toUpperCase()]), new Set([CHAMBER, UNNAMED]));
    assert.deepEqual(await scanFor([baseUuid('1800')]), new Set());
  });

  it('finds a device that the scan filter dropped through the adapter\'s list, and connects it', async () => {
    await service.control.call('add_device', { device: OTHER_DEVICE });
    await drain();
    assert.deepEqual(await app.invoke('ble_scan', { services: [baseUuid('5300')] }), { value: null });
    await sleep(1200);
    assert.deepEqual(await app.invoke('ble_stop_scan'), { value: null });
    await sleep(200);
    const reported = new Set((await drain()).filter((e) => e.event === 'ble://scan').map((e) => e.payload.id));
    assert.deepEqual(reported, new Set([CHAMBER, UNNAMED]), 'the filter drops the 0x180f device');
    // The adapter heard it all the same: BlueZ holds its object, and the lookup's list search finds it there.
    const state = await service.control.call<ServiceState>('state');
    assert.equal(state.devices[OTHER]?.object, true);

    assert.deepEqual(await app.invoke('ble_is_connected', { deviceId: OTHER }), { value: false });
    assert.deepEqual(await app.invoke('ble_connect', { deviceId: OTHER }), { value: null });
    assert.deepEqual(await app.invoke('ble_discover', { deviceId: OTHER }), { value: null });
    assert.deepEqual(await app.invoke('ble_read', { deviceId: OTHER, service: baseUuid('180f'), characteristic: baseUuid('2a19') }), {
      value: 'Wg==',
    });
    assert.deepEqual(await app.invoke('ble_disconnect', { deviceId: OTHER }), { value: null });
    assert.deepEqual(await app.invoke('ble_is_connected', { deviceId: OTHER }), { value: false });
    // A device the adapter never heard is found nowhere.
    assert.deepEqual(await app.invoke('ble_is_connected', { deviceId: 'C4:5B:BE:12:03:99' }), {
      error: 'device C4:5B:BE:12:03:99 not found (not scanned or paired)',
    });
    await sleep(300);
    assert.deepEqual(await drain(), [], 'ble_disconnect emits no ble://disconnect');
  });

  it('connects, discovers and lists sorted services and characteristics with their property bits', async () => {
    assert.deepEqual(await app.invoke('ble_connect', { deviceId: CHAMBER }), { value: null });
    assert.deepEqual(await app.invoke('ble_discover', { deviceId: CHAMBER }), { value: null });
    assert.deepEqual(await app.invoke('ble_is_connected', { deviceId: CHAMBER }), { value: true });
    assert.deepEqual(await app.invoke('ble_services', { deviceId: CHAMBER }), {
      value: [baseUuid('180a'), baseUuid('5300'), baseUuid('5301')],
    });
    // 0x5300 lists 0x5301's characteristic as well (same 6-character prefix), ordered by characteristic UUID.
    assert.deepEqual(await app.invoke('ble_characteristics', { deviceId: CHAMBER, service: baseUuid('5300') }), {
      value: [
        { uuid: baseUuid('5310'), properties: 2 | 16 },
        { uuid: baseUuid('5311'), properties: 4 | 8 },
        { uuid: baseUuid('5320'), properties: 2 | 32 },
      ],
    });
    assert.deepEqual(await app.invoke('ble_characteristics', { deviceId: CHAMBER, service: baseUuid('180a') }), {
      value: [{ uuid: baseUuid('2a29'), properties: 2 }],
    });
    assert.deepEqual(await app.invoke('ble_descriptors', char('5300', '5310')), { value: [baseUuid('2902')] });
  });

  it('reads a characteristic (also through another service) and reports missing descriptors by name', async () => {
    await drain();
    assert.deepEqual(await app.invoke('ble_read', char('5300', '5310')), { value: 'Cgs=' });
    // 0x5320 lives in 0x5301: asked for under 0x180a it is still found.
    assert.deepEqual(await app.invoke('ble_read', char('180a', '5320')), { value: '/w==' });
    assert.deepEqual(await app.invoke('ble_read_descriptor', { ...char('5300', '5310'), descriptor: baseUuid('2902') }), {
      value: 'AAA=',
    });
    assert.deepEqual(await app.invoke('ble_read_descriptor', { ...char('5300', '5310'), descriptor: baseUuid('2903') }), {
      error: `descriptor ${baseUuid('2903')} not found on characteristic ${baseUuid('5310')}`,
    });
    await sleep(500);
    assert.deepEqual(await drain(), [], 'a read gives no ble://notify');
  });

  it('writes with and without response, and the service sees "request" and "command"', async () => {
    const since = await lastSeq();
    assert.deepEqual(await app.invoke('ble_write', { ...char('5300', '5311'), value: 'AQI=', withResponse: true }), { value: null });
    assert.deepEqual(await app.invoke('ble_write', { ...char('5300', '5311'), value: 'AwQF', withResponse: false }), { value: null });
    const writes = await waitFor('both writes in the record', async () => {
      const found = await recordsOf('write', since);
      return found.length >= 2 ? found : undefined;
    }, 5000);
    assert.deepEqual(
      writes.map((w) => [w.value, w.type]),
      [
        ['0102', 'request'],
        ['030405', 'command'],
      ],
    );
  });

  it('subscribes and passes notifications to the page, but never a read', async () => {
    const since = await lastSeq();
    assert.deepEqual(await app.invoke('ble_subscribe', char('5300', '5310')), { value: null });
    const switched = await recordsOf('notify_switch', since);
    assert.equal(switched.length, 1);
    assert.equal(switched[0]!.on, true);
    // A read while subscribed changes BlueZ's Value too; that is no notification.
    await drain();
    assert.deepEqual(await app.invoke('ble_read', char('5300', '5310')), { value: 'Cgs=' });
    await sleep(500);
    assert.deepEqual(await drain(), []);

    for (const value of ['0102', '']) {
      assert.notEqual(await service.control.call('notify', { address: CHAMBER, char: '5310', value }), null);
    }
    const notes = await waitFor('two ble://notify', async () => {
      const got = await peek();
      return got.length >= 2 ? got : undefined;
    }, 5000);
    assert.equal(notes.length, 2);
    await sleep(300);
    assert.deepEqual(await drain(), [
      { event: 'ble://notify', payload: { deviceId: CHAMBER, characteristic: baseUuid('5310'), value: 'AQI=' } },
      { event: 'ble://notify', payload: { deviceId: CHAMBER, characteristic: baseUuid('5310'), value: '' } },
    ]);
  });

  it('reports a lost link once with ble://disconnect', async () => {
    await drain();
    await service.control.call('drop_link', { address: CHAMBER });
    const gone = await waitFor('ble://disconnect', async () => {
      const got = await peek();
      return got.length ? got : undefined;
    }, 6000);
    assert.deepEqual(gone, [{ event: 'ble://disconnect', payload: { deviceId: CHAMBER } }]);
    await sleep(2500); // past the next check of a watcher that should be gone
    assert.deepEqual(await drain(), gone);
    // The link is down: false, or the library's error, never true.
    assert.notDeepEqual(await app.invoke('ble_is_connected', { deviceId: CHAMBER }), { value: true });
  });

  it('connects again with a later ble_connect after the device was away for 40 s and BlueZ dropped its object', async () => {
    assert.deepEqual(await app.invoke('ble_connect', { deviceId: CHAMBER }), { value: null });
    assert.deepEqual(await app.invoke('ble_is_connected', { deviceId: CHAMBER }), { value: true });
    await service.control.call('settings', { set: { temporary_timeout_ms: TEMPORARY_TIMEOUT_MS } });
    await drain();

    // The device goes away: its link drops and, after BlueZ's timeout, its object goes.
    await service.control.call('remove_device', { address: CHAMBER });
    const awaySince = Date.now();
    const gone = await waitFor('ble://disconnect', async () => {
      const got = await peek();
      return got.length ? got : undefined;
    }, 6000);
    assert.deepEqual(gone, [{ event: 'ble://disconnect', payload: { deviceId: CHAMBER } }]);
    await waitFor('BlueZ to drop the object', async () => {
      const state = await service.control.call<ServiceState>('state');
      return state.devices[CHAMBER] === undefined ? true : undefined;
    }, TEMPORARY_TIMEOUT_MS + 5000);

    // While it is away the re-lookup is bounded: the connect fails instead of waiting for ever.
    const tried = Date.now();
    const away = await app.invoke('ble_connect', { deviceId: CHAMBER });
    assert.equal(typeof away.error, 'string', `while away: ${JSON.stringify(away)}`);
    assert.ok(Date.now() - tried < 15_000, `the failed connect took ${Date.now() - tried} ms`);

    await sleep(Math.max(0, AWAY_MS - (Date.now() - awaySince)));
    const since = await lastSeq();
    await service.control.call('add_device', { device: PROFILE.devices[0] });
    assert.deepEqual(await app.invoke('ble_connect', { deviceId: CHAMBER }), { value: null });
    // The object came back through a discovery the lookup started, not through a scan of the page.
    assert.ok((await recordsOf('start_discovery', since)).length >= 1, 'the lookup ran a discovery');
    assert.ok((await recordsOf('connect', since)).some((r) => r.address === CHAMBER));
    assert.deepEqual(await app.invoke('ble_is_connected', { deviceId: CHAMBER }), { value: true });
    assert.deepEqual(await app.invoke('ble_discover', { deviceId: CHAMBER }), { value: null });
    assert.deepEqual(await app.invoke('ble_read', char('5300', '5310')), { value: 'Cgs=' });
    await sleep(2500); // past the new watcher's first check: the link is up, so no event
    assert.deepEqual(await drain(), gone, 'only the one ble://disconnect of the loss');
    assert.deepEqual(await app.invoke('ble_disconnect', { deviceId: CHAMBER }), { value: null });
  });
});
