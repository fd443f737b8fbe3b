import { afterEach, describe, expect, it } from 'vitest';
import { xlsxLabels } from '@/lib/export';
import { acquisitionWorkbook } from '@/lib/export/acquisitionWorkbook';
import { PRESSURE_UUIDS, TEMP_UUIDS } from '@/lib/flux/constants';
import { buildAcquisitionRecord } from '@/screens/save';
import type { Sensor } from '@/lib/store/types';
import { advance, closeRig, namedProfile, rig, settle } from './rig';

afterEach(closeRig);

const A = 'D0:3E:11:22:33:44';
const B = 'D0:3E:11:22:33:55';

/** The stream the flux computation takes for pressure or temperature: the first of its preference list present. */
const preferred = (sensors: Sensor[], ids: readonly string[]) => ids.find((id) => sensors.some((s) => s.id === id)) ?? null;

describe('scanning for chambers', () => {
  it('with two chambers advertising connects the first and only lists the second', async () => {
    const r = await rig({ instrument: null, chambers: [{ address: A }, { address: B, name: null }] });
    const listed = new Set<string>();
    r.m.store.useStore.subscribe((s) => s.chamberScanResults.forEach((x) => listed.add(`${x.id} ${x.name} ${x.rssi}`)));
    await r.m.chamber.scanForChambers();
    expect(r.state().chamberScanning).toBe(true);
    await advance(100);
    expect([...listed]).toEqual([`${A} Corvane Chamber -64`, `${B} Corvane Chamber -64`]);
    expect(r.state().chamberFwVersion).toBe('1.2.0');
    expect(r.chambers[0].isConnected()).toBe(true);
    expect(r.chambers[1].record.of('connect')).toEqual([]);
    expect(r.state().chamberScanning).toBe(false);
    expect(r.state().chamberScanResults).toEqual([]);
    expect(r.state().sensors.map((s) => [s.id, s.name, s.unit])).toEqual([
      ['53b0', 'AC Pressure', 'hPa'],
      ['53b1', 'AC Temp.', '°C'],
      ['53b2', 'AC Humidity', '%'],
    ]);
  });

  it('a chamber advertising no name is "Corvane Chamber"', async () => {
    const r = await rig({ chambers: [{ name: null }] });
    await r.m.ble.connectBleDevice(r.ins!.address, 'TARN-0042', -58);
    await r.m.chamber.scanForChambers();
    await advance(100);
    expect(r.state().peripherals.find((p) => p.kind === 'chamber')).toMatchObject({
      id: A, connected: true, name: 'Corvane Chamber', rssi: -64,
    });
  });

  it('never takes the connected instrument, which passes the host\'s filter, for a chamber', async () => {
    const r = await rig();
    await r.m.ble.connectBleDevice(r.ins!.address, 'TARN-0042', -58);
    await r.m.chamber.scanForChambers();
    await advance(3000);
    expect(r.state().chamberScanResults).toEqual([]);
    expect(r.state().chamberConnecting).toBe(false);
    expect(r.state().peripherals.find((p) => p.kind === 'chamber')!.connected).toBe(false);
  });

  it('ends after 30000 ms when no chamber answers', async () => {
    const r = await rig({ instrument: null });
    await r.m.chamber.scanForChambers();
    await advance(29_000);
    expect(r.state().chamberScanning).toBe(true);
    await advance(1000);
    expect(r.state().chamberScanning).toBe(false);
    expect(r.host.calls.at(-1)!.cmd).toBe('ble_stop_scan');
  });
});

describe('the chamber firmware version', () => {
  it.each([
    ['from the 0x7000 block', {}, '1.2.0'],
    ['a 5-byte 0x7000 that reads fine gives 0.0.0', { overrides: { '7000': { kind: 'short' as const, length: 5 } } }, '0.0.0'],
    ['0x5311 without its NULs when 0x7000 fails', { overrides: { '7000': { kind: 'readError' as const } } }, '1.2.0'],
    ['0.0.0 when both fail', { overrides: { '7000': { kind: 'readError' as const }, '5311': { kind: 'readError' as const } } }, '0.0.0'],
  ])('%s', async (_label, profile, version) => {
    const r = await rig({ instrument: null, chambers: [profile] });
    await r.m.chamber.connectChamber(A, 'Corvane Chamber', -64);
    expect(r.state().chamberFwVersion).toBe(version);
  });
});

describe('chamber streams beside the instrument', () => {
  it('merging keeps a stream already listed; disconnecting removes 53b0–53b2 whatever their origin', async () => {
    const r = await rig({ chambers: [{}] });
    await r.m.ble.connectBleDevice(r.ins!.address, 'TARN-0042', -58);
    const listed = r.state().sensors;
    r.state().setSensors([...listed, { id: '53b1', name: 'Probe temperature', unit: '°C', value: 30, status: 'ok', trend: null, desc: '', kind: 'rec' }]);
    await r.m.chamber.connectChamber(A, 'Corvane Chamber', -64);
    const ac = r.state().sensors.filter((s) => s.id.startsWith('53b'));
    expect(ac.map((s) => [s.id, s.name])).toEqual([
      ['53b1', 'Probe temperature'],
      ['53b0', 'AC Pressure'],
      ['53b2', 'AC Humidity'],
    ]);
    await r.m.chamber.disconnectChamber(A);
    expect(r.state().sensors.filter((s) => s.id.startsWith('53b'))).toEqual([]);
    expect(r.state().chamberFwVersion).toBeNull();
    expect(r.state().peripherals.find((p) => p.kind === 'chamber')).toMatchObject({ id: null, connected: false });
    expect(r.state().reconnect.chamber).toBeNull();
  });

  it('leaves NaN readings out of monitors and polls', async () => {
    const r = await rig({ chambers: [{ groups: [{ char: '5201', streams: [
      { id: '53b0', name: 'AC Pressure', kind: 2, unit: 'HPA', gen: { kind: 'const', value: 1000 } },
      { id: '53b2', name: 'AC Humidity', kind: 2, unit: 'PERCENT', gen: { kind: 'nan' } },
    ] }] }] });
    await r.m.ble.connectBleDevice(r.ins!.address, 'TARN-0042', -58);
    await r.m.chamber.connectChamber(A, 'Corvane Chamber', -64);
    await r.m.acquisition.startAcquisition();
    await advance(6000);
    expect(r.state().acquisitionSeries['53b0'].length).toBeGreaterThan(3);
    expect(r.state().acquisitionSeries['53b2']).toBeUndefined();
    expect(r.state().sensors.find((s) => s.id === '53b2')!.value).toBeNull();
  });

  it('a drop during an acquisition keeps the chamber streams in use until the chamber is back, then records on', async () => {
    const r = await rig({ chambers: [{}] });
    await r.m.ble.connectBleDevice(r.ins!.address, 'TARN-0042', -58);
    await r.m.chamber.connectChamber(A, 'Corvane Chamber', -64);
    await r.m.acquisition.startAcquisition();
    await advance(2000);
    expect([preferred(r.state().sensors, PRESSURE_UUIDS), preferred(r.state().sensors, TEMP_UUIDS)]).toEqual(['53b0', '53b1']);
    const chamberSamples = r.state().acquisitionSeries['53b0'].length;

    r.chambers[0].refuseConnections = true;
    r.chambers[0].dropLink();
    await advance(2100);
    expect(r.state().reconnect.chamber).toBe('Corvane Chamber');
    // The unsaved acquisition keeps its chamber streams: still shown, still the flux's pressure and temperature.
    expect([preferred(r.state().sensors, PRESSURE_UUIDS), preferred(r.state().sensors, TEMP_UUIDS)]).toEqual(['53b0', '53b1']);
    expect(r.state().acquisitionSeries['53b0']).toHaveLength(chamberSamples);
    expect(r.state().acquisitionSeries['53a4'].length).toBeGreaterThan(0);

    r.chambers[0].refuseConnections = false;
    await advance(3000);
    expect(r.state().reconnect.chamber).toBeNull();
    expect(r.state().sensors.filter((s) => s.id.startsWith('53b')).map((s) => s.id)).toEqual(['53b0', '53b1', '53b2']);
    await advance(2000);
    expect(r.state().acquisitionSeries['53b0'].length).toBeGreaterThan(chamberSamples);
  });

  it('without the instrument\'s pressure and temperature streams a drop leaves none (the flux takes its defaults)', async () => {
    const profile = namedProfile('tarn-0.9.0');
    profile.groups.splice(1, 1); // no air pressure or temperature
    const r = await rig({ instrument: profile, chambers: [{}] });
    await r.m.ble.connectBleDevice(profile.address, 'TARN-0042', -58);
    await r.m.chamber.connectChamber(A, 'Corvane Chamber', -64);
    r.chambers[0].refuseConnections = true;
    r.chambers[0].dropLink();
    await advance(2100);
    expect([preferred(r.state().sensors, PRESSURE_UUIDS), preferred(r.state().sensors, TEMP_UUIDS)]).toEqual([null, null]);
    r.m.reconnect.abortReconnect('chamber');
    await advance(2000);
  });

  it('pause drops monitors and poll; resume and the acquisition start arm them again', async () => {
    const r = await rig({ instrument: null, chambers: [{}] });
    const c = r.chambers[0];
    await r.m.chamber.connectChamber(A, 'Corvane Chamber', -64);
    expect(c.notifying('5201')).toBe(true);
    r.m.chamber.pauseChamberStreaming();
    await settle();
    const t = Date.now();
    await advance(11_000);
    expect(c.notifying('5201')).toBe(false);
    expect(c.record.noTrafficSince(t + 100)).toBe(true);
    await r.m.chamber.resumeChamberStreaming();
    expect(c.notifying('5201')).toBe(true);
    const reads = c.record.reads('5201').length;
    await advance(5000);
    expect(c.record.reads('5201').length).toBe(reads + 1);
    await r.m.chamber.startChamberStreaming();
    expect(c.notifying('5201')).toBe(true);
  });
});

describe('one chamber at a time', () => {
  it('a chamber connected before any instrument records itself in a slot of its own', async () => {
    const r = await rig({ instrument: null, chambers: [{ address: A }] });
    expect(r.state().peripherals).toEqual([]);
    await r.m.chamber.connectChamber(A, 'Corvane Chamber', -64);
    expect(r.state().peripherals).toEqual([{ kind: 'chamber', id: A, connected: true, name: 'Corvane Chamber', rssi: -64 }]);
    await r.m.chamber.disconnectChamber(A);
    expect(r.state().peripherals).toEqual([{ kind: 'chamber', id: null, connected: false, name: '', rssi: null }]);
  });

  it('connecting a second chamber releases the first one\'s device connection', async () => {
    const r = await rig({ instrument: 'tarn-0.9.0', chambers: [{ address: A }, { address: B }] });
    await r.m.ble.connectBleDevice(r.ins!.address, 'TARN-0042', -58);
    await r.m.chamber.connectChamber(A, 'first', -60);
    await r.m.chamber.connectChamber(B, 'second', -61);
    await advance(6000);
    expect(r.chambers.map((c) => c.isConnected())).toEqual([false, true]);
    expect(r.chambers[0].record.of('disconnect')).toHaveLength(1);
    expect(r.state().peripherals.find((p) => p.kind === 'chamber')).toMatchObject({ id: B, connected: true, name: 'second' });
    // Only the second chamber is still read.
    const readsOfFirst = r.chambers[0].record.of('read').length;
    await advance(10_000);
    expect(r.chambers[0].record.of('read')).toHaveLength(readsOfFirst);
  });
});

describe('the end of a chamber connection\'s last steps', () => {
  /**
   * Connects the chamber with one operation held once the chamber is in the store (the card then shows it
   * connected, with its Disconnect, while the monitors subscribe and the first poll reads); answers the outcome.
   */
  const connectHeld = async (r: Awaited<ReturnType<typeof rig>>, op: 'subscribe' | 'read') => {
    const unsubscribe = r.m.store.useStore.subscribe((s, before) => {
      const connected = (st: typeof s) => st.peripherals.some((p) => p.kind === 'chamber' && p.connected);
      if (connected(s) && !connected(before)) r.chambers[0].faults.add({ op, delayMs: 3000, times: 1 });
    });
    const outcome = r.m.chamber.connectChamber(A, 'Corvane Chamber', -64).then(
      () => 'resolved',
      (e: unknown) => `rejected: ${String(e)}`,
    );
    await advance(500);
    unsubscribe();
    expect(r.state().peripherals.find((p) => p.kind === 'chamber')?.connected).toBe(true);
    expect(r.state().chamberConnecting).toBe(true);
    return { outcome };
  };

  it('a link drop there: the retry it starts keeps its link and the connecting flag, and the first attempt says no failure', async () => {
    const r = await rig({ instrument: null, chambers: [{ address: A }] });
    const { outcome } = await connectHeld(r, 'read');
    r.chambers[0].dropLink();
    // Every change of the connecting flag from the drop's notice on, with whether the chamber was back by then.
    const flagChanges: Array<{ connecting: boolean; back: boolean }> = [];
    r.m.store.useStore.subscribe((s, before) => {
      if (s.chamberConnecting !== before.chamberConnecting && (s.reconnect.chamber !== null || before.reconnect.chamber !== null)) {
        flagChanges.push({ connecting: s.chamberConnecting, back: s.peripherals.some((p) => p.kind === 'chamber' && p.connected) });
      }
    });
    await advance(10_000);
    expect(r.state().peripherals.find((p) => p.kind === 'chamber')).toMatchObject({ id: A, connected: true });
    expect(r.state().reconnect.chamber).toBeNull();
    expect(r.chambers[0].isConnected()).toBe(true);
    // The first connection and the retry's, and no cancel of the retry's link under it.
    expect(r.chambers[0].record.of('connect')).toHaveLength(2);
    expect(r.host.calls.filter((c) => c.cmd === 'ble_disconnect')).toEqual([]);
    expect(flagChanges).toEqual([{ connecting: false, back: true }]);
    // The chamber is read on.
    const reads = r.chambers[0].record.of('read').length;
    await advance(5000);
    expect(r.chambers[0].record.of('read').length).toBeGreaterThan(reads);
    expect(await outcome).toBe('resolved');
  });

  it.each<['subscribe' | 'read']>([['subscribe'], ['read']])(
    'Disconnect pressed while it waits for a %s ends it as disconnected, not failed, with nothing left connected',
    async (op) => {
      const r = await rig({ instrument: null, chambers: [{ address: A }] });
      const { outcome } = await connectHeld(r, op);
      await r.m.chamber.disconnectChamber(A);
      const t = Date.now();
      await advance(10_000);
      expect(await outcome).toBe(`rejected: Error: ${r.m.chamber.CHAMBER_DISCONNECTED_WHILE_CONNECTING}`);
      expect(r.chambers[0].isConnected()).toBe(false);
      expect(r.chambers[0].record.noTrafficSince(t)).toBe(true);
      expect(r.host.calls.filter((c) => c.cmd === 'ble_connect')).toHaveLength(1);
      expect(r.state()).toMatchObject({
        chamberConnecting: false,
        chamberFwVersion: null,
        peripherals: [{ kind: 'chamber', id: null, connected: false, name: '', rssi: null }],
      });
      expect(r.state().sensors.filter((s) => s.id.startsWith('53b'))).toEqual([]);
      expect(r.state().reconnect.chamber).toBeNull();
    },
  );

  it('Disconnect pressed during a reconnect\'s attempt ends the reconnect too: the chamber stays disconnected', async () => {
    const r = await rig({ instrument: null, chambers: [{ address: A }] });
    await r.m.chamber.connectChamber(A, 'Corvane Chamber', -64);
    r.chambers[0].faults.add({ op: 'read', char: '7000', delayMs: 3000, times: 1 });
    r.chambers[0].dropLink();
    await advance(2500);
    expect(r.state().reconnect.chamber).toBe('Corvane Chamber');
    expect(r.state().chamberConnecting).toBe(true);
    await r.m.chamber.disconnectChamber(A);
    await advance(10_000);
    expect(r.state().reconnect.chamber).toBeNull();
    expect(r.chambers[0].isConnected()).toBe(false);
    expect(r.chambers[0].record.of('connect')).toHaveLength(2);
    expect(r.state().peripherals.find((p) => p.kind === 'chamber')?.connected).toBe(false);
  });
});

describe('re-arming the chamber\'s monitors', () => {
  it('never switches its notifications off on the way', async () => {
    const r = await rig({ instrument: null, chambers: [{ address: A }] });
    await r.m.chamber.connectChamber(A, 'Corvane Chamber', -64);
    await r.m.chamber.startChamberStreaming();
    await advance(1000);
    const switches = r.chambers[0].record.of('notifySwitch');
    expect(switches.length).toBeGreaterThan(0);
    expect(switches.filter((e) => !e.on)).toEqual([]);
    expect(r.chambers[0].notifying('5201')).toBe(true);
  });
});

describe('an unsaved acquisition outlives the chamber\'s link', () => {
  type Rig = Awaited<ReturnType<typeof rig>>;
  const CHAMBER_IDS = ['53b0', '53b1', '53b2'];
  const mean = (xs: number[]) => xs.reduce((a, b) => a + b, 0) / xs.length;

  it('once a new acquisition starts without the chamber, the streams kept for the last one leave', async () => {
    const r = await rig({ chambers: [{}] });
    await r.m.ble.connectBleDevice(r.ins!.address, 'TARN-0042', -58);
    await r.m.chamber.connectChamber(A, 'Corvane Chamber', -64);
    await r.m.acquisition.startAcquisition();
    await advance(3000);
    r.chambers[0].refuseConnections = true;
    r.chambers[0].dropLink();
    await advance(2100);
    r.m.reconnect.abortReconnect('chamber');
    await r.m.acquisition.stopAcquisition();
    expect(preferred(r.state().sensors, PRESSURE_UUIDS)).toBe('53b0');
    await r.m.acquisition.startAcquisition();
    expect(r.state().sensors.filter((s) => CHAMBER_IDS.includes(s.id))).toEqual([]);
    expect([preferred(r.state().sensors, PRESSURE_UUIDS), preferred(r.state().sensors, TEMP_UUIDS)]).toEqual(['53a7', '53a9']);
  });

  it.each([
    ['the chamber\'s link drops', async (r: Rig) => {
      r.chambers[0].refuseConnections = true;
      r.chambers[0].dropLink();
      await advance(2100);
      expect(r.state().reconnect.chamber).toBe('Corvane Chamber');
      r.m.reconnect.abortReconnect('chamber');
      await advance(2000);
    }],
    ['the operator disconnects the instrument', async (r: Rig) => {
      await r.m.ble.disconnectBleDevice(r.ins!.address);
      expect(r.chambers[0].isConnected()).toBe(false);
    }],
  ])('%s: the saved record holds the chamber\'s streams with their readings, and the summary their means', async (_label, end) => {
    const r = await rig({ chambers: [{}] });
    await r.m.ble.connectBleDevice(r.ins!.address, 'TARN-0042', -58);
    await r.m.chamber.connectChamber(A, 'Corvane Chamber', -64);
    await r.m.acquisition.startAcquisition();
    await advance(8000);
    await r.m.acquisition.stopAcquisition();
    const recorded = r.state().acquisitionSeries;
    for (const id of CHAMBER_IDS) expect(recorded[id].length).toBeGreaterThan(3);

    await end(r);
    expect(r.state().sensors.filter((s) => CHAMBER_IDS.includes(s.id)).map((s) => s.id)).toEqual(CHAMBER_IDS);

    r.state().openSaveModal('P-01');
    r.state().setSaveModalSite('Solfatara');
    const record = buildAcquisitionRecord(r.state(), { refSuffix: '(chamber ref.)', streamName: 'Soil Temp. (external)' });
    expect(record.dimensions.filter((d) => CHAMBER_IDS.includes(d.id))).toEqual([
      { id: '53b0', name: 'AC Pressure', unit: 'hPa', kind: 'rec' },
      { id: '53b1', name: 'AC Temp.', unit: '°C', kind: 'rec' },
      { id: '53b2', name: 'AC Humidity', unit: '%', kind: 'rec' },
    ]);
    for (const id of CHAMBER_IDS) expect(record.data[id]).toEqual(recorded[id]);
    expect(record.acPressures).toEqual(recorded['53b0'].map((p) => p.v));

    // The spreadsheet's summary takes the measured means, not the defaults of a chamber without readings.
    const summary = acquisitionWorkbook({ ...record, id: 1 }, xlsxLabels((k) => k), 'mol/m²/d')!.pivot;
    const average = (id: string) => summary.recEntries.find((e) => e.id === id)?.average;
    for (const id of CHAMBER_IDS) expect(average(id)).toBeCloseTo(mean(recorded[id].map((p) => p.v)), 6);
  });
});
