import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { BleDevice, BleManager, CharacteristicValue } from '@/lib/ble';
import { FakeHost, installFakeHost, removeFakeHost, settle } from '../support/fakeHost';

const DEV = 'C4:5B:BE:12:03:7F';
const SVC = '00005300-0000-1000-8000-00805f9b34fb';
const CHR = '00005311-0000-1000-8000-00805f9b34fb';
const DSC = '00002902-0000-1000-8000-00805f9b34fb';

let host: FakeHost;
let ble: typeof import('@/lib/ble');
let manager: BleManager;

beforeEach(async () => {
  host = installFakeHost();
  vi.resetModules();
  ble = await import('@/lib/ble');
  manager = ble.getHostBleManager();
});
afterEach(() => {
  vi.useRealTimers();
  removeFakeHost();
});

function recorder() {
  const seen: Array<[Error | null, CharacteristicValue | null]> = [];
  const listener = (e: Error | null, v: CharacteristicValue | null) => void seen.push([e, v]);
  return { seen, listener };
}

describe('host Bluetooth LE manager', () => {
  it('sends each operation as its host command with exactly these arguments', async () => {
    host
      .answer('ble_services', () => [SVC])
      .answer('ble_characteristics', () => [{ uuid: CHR, properties: 18 }])
      .answer('ble_descriptors', () => [DSC])
      .answer('ble_read', () => 'AQI=')
      .answer('ble_read_descriptor', () => 'AQA=')
      .answer('ble_is_connected', () => true);
    const unfiltered = () => {};
    const filtered = () => {};
    const cases: Array<[() => Promise<unknown>, string, Record<string, unknown>, unknown]> = [
      [() => manager.startDeviceScan(null, {}, unfiltered), 'ble_scan', { services: [] }, undefined],
      [() => manager.stopDeviceScan(unfiltered), 'ble_stop_scan', {}, undefined],
      [() => manager.startDeviceScan([SVC], {}, filtered), 'ble_scan', { services: [SVC] }, undefined],
      [() => manager.stopDeviceScan(filtered), 'ble_stop_scan', {}, undefined],
      [() => manager.connectToDevice(DEV, { timeout: 5 }), 'ble_connect', { deviceId: DEV }, { id: DEV, name: null }],
      [() => manager.discoverAllServicesAndCharacteristicsForDevice(DEV), 'ble_discover', { deviceId: DEV }, { id: DEV }],
      [() => manager.cancelDeviceConnection(DEV), 'ble_disconnect', { deviceId: DEV }, { id: DEV }],
      [() => manager.isDeviceConnected(DEV), 'ble_is_connected', { deviceId: DEV }, true],
      [() => manager.servicesForDevice(DEV), 'ble_services', { deviceId: DEV }, [{ uuid: SVC }]],
      [() => manager.characteristicsForDevice(DEV, SVC), 'ble_characteristics', { deviceId: DEV, service: SVC },
        [{ uuid: CHR, value: null }]],
      [() => manager.descriptorsForDevice(DEV, SVC, CHR), 'ble_descriptors',
        { deviceId: DEV, service: SVC, characteristic: CHR }, [{ uuid: DSC, value: null }]],
      [() => manager.readCharacteristicForDevice(DEV, SVC, CHR), 'ble_read',
        { deviceId: DEV, service: SVC, characteristic: CHR }, { uuid: CHR, value: 'AQI=' }],
      [() => manager.writeCharacteristicWithResponseForDevice(DEV, SVC, CHR, 'AQ=='), 'ble_write',
        { deviceId: DEV, service: SVC, characteristic: CHR, value: 'AQ==', withResponse: true }, { uuid: CHR, value: 'AQ==' }],
      [() => manager.writeCharacteristicWithoutResponseForDevice(DEV, SVC, CHR, 'AQ=='), 'ble_write',
        { deviceId: DEV, service: SVC, characteristic: CHR, value: 'AQ==', withResponse: false }, { uuid: CHR, value: 'AQ==' }],
      [() => manager.readDescriptorForDevice(DEV, SVC, CHR, DSC), 'ble_read_descriptor',
        { deviceId: DEV, service: SVC, characteristic: CHR, descriptor: DSC }, { uuid: DSC, value: 'AQA=' }],
      [() => manager.writeDescriptorForDevice(DEV, SVC, CHR, DSC, 'AQA='), 'ble_write_descriptor',
        { deviceId: DEV, service: SVC, characteristic: CHR, descriptor: DSC, value: 'AQA=' }, { uuid: DSC, value: 'AQA=' }],
    ];
    for (const [run, cmd, args, result] of cases) {
      host.calls.length = 0;
      const answer = await run();
      expect(host.calls, cmd).toEqual([{ cmd, args }]);
      if (result !== undefined) expect(answer, cmd).toMatchObject(result as object);
    }
  });

  it('answers the MTU request without a host call, and a device lists its services on request', async () => {
    host.answer('ble_services', () => [SVC]).answer('ble_characteristics', () => [{ uuid: CHR, properties: 2 }]);
    const device = await manager.requestMTUForDevice(DEV, 247);
    expect(host.calls).toEqual([]);
    const [service] = await device.services();
    expect(await service.characteristics()).toEqual([{ uuid: CHR, value: null }]);
    expect(host.commands()).toEqual(['ble_services', 'ble_characteristics']);
  });

  it('rejects with the host text', async () => {
    host.answer('ble_read', () => Promise.reject('characteristic x not found'));
    await expect(manager.readCharacteristicForDevice(DEV, SVC, CHR)).rejects.toBe('characteristic x not found');
  });

  it('folds the characteristic case for monitors but not the device id', async () => {
    const { seen, listener } = recorder();
    manager.monitorCharacteristicForDevice(DEV, SVC, CHR.toUpperCase(), listener);
    await settle();
    host.emit('ble://notify', { deviceId: DEV, characteristic: CHR, value: 'AQ==' });
    host.emit('ble://notify', { deviceId: DEV.toLowerCase(), characteristic: CHR, value: 'Ag==' });
    expect(seen).toEqual([[null, { uuid: CHR, value: 'AQ==' }]]);
  });

  it('keeps the subscription until the last listener under a key is removed', async () => {
    const a = recorder();
    const b = recorder();
    const subA = manager.monitorCharacteristicForDevice(DEV, SVC, CHR, a.listener);
    const subB = manager.monitorCharacteristicForDevice(DEV, SVC, CHR, b.listener);
    await Promise.all([subA.subscribed, subB.subscribed]);
    subA.remove();
    await settle();
    expect(host.commands()).not.toContain('ble_unsubscribe');
    host.emit('ble://notify', { deviceId: DEV, characteristic: CHR, value: 'AQ==' });
    expect(a.seen).toEqual([]);
    expect(b.seen).toEqual([[null, { uuid: CHR, value: 'AQ==' }]]);
    subB.remove();
    await settle();
    expect(host.calls.filter((c) => c.cmd === 'ble_unsubscribe')).toEqual([
      { cmd: 'ble_unsubscribe', args: { deviceId: DEV, service: SVC, characteristic: CHR } },
    ]);
  });

  it('reports a failing subscribe once to its listener, which stays registered', async () => {
    host.answer('ble_subscribe', () => Promise.reject('characteristic x not found'));
    const { seen, listener } = recorder();
    const sub = manager.monitorCharacteristicForDevice(DEV, SVC, CHR, listener);
    expect(await sub.subscribed).toBe(false);
    expect(seen.length).toBe(1);
    expect(seen[0][0]?.message).toBe('characteristic x not found');
    host.emit('ble://notify', { deviceId: DEV, characteristic: CHR, value: 'AQ==' });
    expect(seen.length).toBe(2);
  });

  it('a re-arm ends subscribed even when the host answers the unsubscribe last', async () => {
    let releaseUnsubscribe: () => void = () => {};
    host.answer('ble_unsubscribe', () => new Promise<void>((r) => (releaseUnsubscribe = r)));
    const first = manager.monitorCharacteristicForDevice(DEV, SVC, CHR, () => {});
    await first.subscribed;
    first.remove();
    const second = manager.monitorCharacteristicForDevice(DEV, SVC, CHR, () => {});
    await settle();
    // The subscribe waits for the unsubscribe's answer before it is sent.
    expect(host.commands().slice(-1)).toEqual(['ble_unsubscribe']);
    releaseUnsubscribe();
    expect(await second.subscribed).toBe(true);
    expect(host.commands()).toEqual(['ble_subscribe', 'ble_unsubscribe', 'ble_subscribe']);
  });

  it('a disconnect event reaches its listeners and clears no registry', async () => {
    const drops: string[] = [];
    const { seen, listener } = recorder();
    manager.onDeviceDisconnected(DEV, (_e, d) => drops.push(d!.id));
    const gone = manager.onDeviceDisconnected(DEV, () => drops.push('removed'));
    gone.remove();
    manager.monitorCharacteristicForDevice(DEV, SVC, CHR, listener);
    await settle();
    host.emit('ble://disconnect', { deviceId: DEV });
    host.emit('ble://disconnect', { deviceId: DEV });
    host.emit('ble://notify', { deviceId: DEV, characteristic: CHR, value: 'AQ==' });
    expect(drops).toEqual([DEV, DEV]);
    expect(seen.length).toBe(1);
  });

  it('installs the three host listeners once, also under concurrent first requests', async () => {
    await Promise.all([manager.connectToDevice(DEV), manager.connectToDevice(DEV), manager.startDeviceScan(null, {}, () => {})]);
    manager.monitorCharacteristicForDevice(DEV, SVC, CHR, () => {});
    await settle();
    expect(host.listenCalls.sort()).toEqual(['ble://disconnect', 'ble://notify', 'ble://scan']);
  });

  it('hands each scan report, with its advertised services, to every live scan whose own filter it passes', async () => {
    const CHAMBER_SVC = '00005301-0000-1000-8000-00805f9b34fb';
    const OTHER_SVC = '0000180d-0000-1000-8000-00805f9b34fb';
    const seen = { any: [] as string[], instrument: [] as string[], stopped: [] as string[] };
    const any = (_e: Error | null, d: BleDevice | null) => seen.any.push(d!.id);
    const instrument = (_e: Error | null, d: BleDevice | null) => seen.instrument.push(d!.id);
    const stopped = (_e: Error | null, d: BleDevice | null) => seen.stopped.push(d!.id);
    await manager.startDeviceScan(null, {}, stopped);
    await manager.startDeviceScan([SVC], {}, instrument);
    await manager.startDeviceScan(null, {}, any);
    await manager.stopDeviceScan(stopped);
    const reports: Array<[string, string[] | undefined]> = [
      ['instrument', [SVC]],
      ['chamber', [CHAMBER_SVC]], // the host's rule: the first six characters
      ['belt', [OTHER_SVC]],
      ['bare', []],
      ['unlisted', undefined], // a report that does not say what it advertises reaches every scan
    ];
    for (const [id, services] of reports) host.emit('ble://scan', { id, name: null, rssi: -60, services });
    expect(seen).toEqual({
      any: ['instrument', 'chamber', 'belt', 'bare', 'unlisted'],
      instrument: ['instrument', 'chamber', 'unlisted'],
      stopped: [],
    });
    expect(host.commands()).toEqual(['ble_scan', 'ble_scan', 'ble_scan']);
  });

  it('a scan is stopped only by its own starter; the host scan ends with the last one, looking for what all of them want', async () => {
    const a = () => {};
    const b = () => {};
    await manager.startDeviceScan([SVC], {}, a);
    await manager.startDeviceScan(['00005301-0000-1000-8000-00805f9b34fb'], {}, b);
    await manager.stopDeviceScan(a);
    await manager.stopDeviceScan(a);
    expect(host.calls.map((c) => [c.cmd, c.args])).toEqual([
      ['ble_scan', { services: [SVC] }],
      ['ble_scan', { services: [SVC, '00005301-0000-1000-8000-00805f9b34fb'] }],
    ]);
    await manager.stopDeviceScan(b);
    expect(host.commands().slice(2)).toEqual(['ble_stop_scan']);
  });

  it('a start after a stop the host answers late waits for that answer, so the stop never ends the new scan', async () => {
    let answerStop: () => void = () => {};
    host.answer('ble_stop_scan', () => new Promise<void>((r) => (answerStop = r)));
    const first = () => {};
    await manager.startDeviceScan(null, {}, first);
    const stopping = manager.stopDeviceScan(first);
    await settle();
    const starting = manager.startDeviceScan(null, {}, () => {});
    await settle();
    expect(host.commands()).toEqual(['ble_scan', 'ble_stop_scan']);
    answerStop();
    await Promise.all([stopping, starting]);
    expect(host.commands()).toEqual(['ble_scan', 'ble_stop_scan', 'ble_scan']);
  });

  it('a scan stopped while its start is under way sends no start and leaves no listener', async () => {
    const seen: string[] = [];
    const listener = (_e: Error | null, d: BleDevice | null) => seen.push(d!.id);
    const starting = manager.startDeviceScan(null, {}, listener);
    const stopping = manager.stopDeviceScan(listener);
    await Promise.all([starting, stopping]);
    host.emit('ble://scan', { id: DEV, name: 'TARN', rssi: -60, services: [SVC] });
    expect(seen).toEqual([]);
    expect(host.commands()).not.toContain('ble_scan');
  });

  it('a scan the host refused leaves no listener behind to take later reports', async () => {
    const seen: string[] = [];
    host.answer('ble_scan', () => Promise.reject('no BLE adapter found'));
    await expect(manager.startDeviceScan(null, {}, (_e, d) => seen.push(d!.id))).rejects.toBe('no BLE adapter found');
    host.emit('ble://scan', { id: DEV, name: 'TARN', rssi: -60 });
    expect(seen).toEqual([]);
  });
});

describe('discoverBleDevice', () => {
  it('resolves when the device is seen and stops the scan', async () => {
    const wait = ble.discoverBleDevice(DEV, SVC);
    await vi.waitFor(() => expect(host.commands()).toContain('ble_scan'));
    host.emit('ble://scan', { id: 'AA:AA:AA:AA:AA:AA', name: null, rssi: -50 });
    host.emit('ble://scan', { id: DEV, name: 'TARN', rssi: -50 });
    await wait;
    await settle();
    expect(host.calls).toEqual([
      { cmd: 'ble_scan', args: { services: [SVC] } },
      { cmd: 'ble_stop_scan', args: {} },
    ]);
  });

  it('resolves after the time-out for a device that never shows and stops the scan', async () => {
    vi.useFakeTimers();
    let done = false;
    const wait = ble.discoverBleDevice(DEV, SVC).then(() => (done = true));
    await vi.advanceTimersByTimeAsync(11999);
    expect(done).toBe(false);
    await vi.advanceTimersByTimeAsync(1);
    await wait;
    expect(host.commands()).toEqual(['ble_scan', 'ble_stop_scan']);
  });

  it('rejects with "aborted" within 200 ms of the abort', async () => {
    vi.useFakeTimers();
    const controller = new AbortController();
    const wait = ble.discoverBleDevice(DEV, SVC, controller.signal);
    const outcome = wait.then(() => 'resolved', (e: Error) => e.message);
    await vi.advanceTimersByTimeAsync(1000);
    controller.abort();
    await vi.advanceTimersByTimeAsync(200);
    expect(await outcome).toBe('aborted');
    expect(host.commands()).toContain('ble_stop_scan');
  });

  it('a scan that cannot start does not end the wait', async () => {
    vi.useFakeTimers();
    host.answer('ble_scan', () => Promise.reject('no BLE adapter found'));
    let done = false;
    const wait = ble.discoverBleDevice(DEV, SVC, undefined, 5000).then(() => (done = true));
    await vi.advanceTimersByTimeAsync(4000);
    expect(done).toBe(false);
    await vi.advanceTimersByTimeAsync(1000);
    await wait;
  });
});

describe('facade', () => {
  it('uses the host manager inside the host and refuses outside it', async () => {
    expect(ble.getBleManager()).toBe(ble.getHostBleManager());
    expect(ble.bleAutoReconnectSupported()).toBe(true);
    removeFakeHost();
    expect(ble.bleAutoReconnectSupported()).toBe(false);
    await expect(ble.getBleManager().connectToDevice(DEV)).rejects.toThrow('desktop application');
    expect(await ble.checkAndRequestBlePermissions()).toBe(true);
  });
});
