import { afterEach, describe, expect, it } from 'vitest';
import { decodeEntities, resolveUnit } from '@/lib/instrument/catalogue';
import { decodeGroupValue, makeSensor, parseRecord } from '@/lib/instrument/streams';
import { advance, closeRig, namedProfile, rig, settle } from './rig';

afterEach(closeRig);

const fromRecord = (record: string, newFirmware = true) => {
  const fields = record.split('|');
  const p = parseRecord(fields);
  return makeSensor(fields[0], p.name, p.unit, p.kindCode, newFirmware, p.label !== null && p.label !== '');
};

describe('description records', () => {
  it.each([
    ['a labelled record takes its label', '53a4|CO2|float|0|5000|1|PPM|CO2 sensor', { name: 'CO2', unit: 'ppm', kind: 'flux' }],
    ['an empty label gives the catalogue name', '53a4||float|0|5000|1|PPM|CO2 sensor', { name: 'CO₂ GSS', unit: 'ppm', kind: 'flux' }],
    ['"float" in field 1', '53af|float|0|5000|1|PPM|CH&#8324;', { name: 'CH₄', unit: 'ppm', kind: 'flux' }],
    ['no kind: a gas with a molar mass is flux', '53aa|Licor|float|0|0||PPM', { name: 'Licor', kind: 'flux' }],
    ['no kind: a stream without one is rec', '53a1|Flow|float|0|0||', { name: 'Flow', unit: 'L/min', kind: 'rec' }],
    ['kind 0 is sng, an unknown unit stays', '53c9|Thing|x|0|0|0|furlong', { name: 'Thing', unit: 'furlong', kind: 'sng' }],
    ['an unreadable kind counts as missing', '53a7|P|x|0|0|2a|HPA', { unit: 'hPa', kind: 'rec' }],
  ])('%s', (_label, record, expected) => {
    expect(fromRecord(record)).toMatchObject({ ...expected, value: null, status: 'ok', trend: null, desc: '' });
  });

  it('older firmware puts the record name before the catalogue', () => {
    expect(fromRecord('53a4|CO2 sensor|x|0|0|1|PPM', false).name).toBe('CO2 sensor');
    expect(fromRecord('53a4|CO2 sensor|x|0|0|1|PPM', true).name).toBe('CO₂ GSS');
    expect(fromRecord('53f1||x|0|0||', false).name).toBe('VOC');
    expect(fromRecord('53ff||x|0|0||', false).name).toBe('53ff');
  });

  it('decodes entities once, numeric then named', () => {
    expect(decodeEntities('CO&#8322; &#x2082; &amp;lt; &quot;a&apos;')).toBe('CO₂ ₂ &lt; "a\'');
    expect(decodeEntities('&#99999999; stays')).toBe('&#99999999; stays');
    expect(resolveUnit('DEGC')).toBe('°C');
    expect(resolveUnit('__proto__')).toBe('__proto__');
  });
});

describe('group values', () => {
  const f32s = (...values: number[]) => {
    const b = new Uint8Array(4 * values.length);
    values.forEach((v, i) => new DataView(b.buffer).setFloat32(4 * i, v, true));
    return b;
  };
  it('a 10-byte value for three ids gives two readings', () => {
    const readings = decodeGroupValue({ characteristic: 'x', ids: ['53a1', '53a2', '53a4'] }, f32s(1, 2, 3).slice(0, 10));
    expect([...readings]).toEqual([['53a1', 1], ['53a2', 2]]);
  });
  it.each([NaN, Infinity, -Infinity])('leaves a reading of %s out', (bad) => {
    const readings = decodeGroupValue({ characteristic: 'x', ids: ['53b0', '53b1', '53b2'] }, f32s(1013, bad, 48));
    expect([...readings]).toEqual([['53b0', 1013], ['53b2', 48]]);
  });
});

describe('discovery against the instrument', () => {
  it('finds the groups (53a3 kept in place, a short record skipped) and names every stream', async () => {
    const r = await rig();
    const { ins, m } = r;
    await m.ble.connectBleDevice(ins!.address, 'TARN-0042', -58);
    const found = await m.streams.discoverSensorStreams(ins!.address, '00005300-0000-1000-8000-00805f9b34fb', true, false);
    expect(found.streams.map((g) => [g.characteristic.slice(4, 8), g.ids])).toEqual([
      ['5201', ['53a1', '53a2', '53a3', '53a4']],
      ['5202', ['53a7', '53a9', '53a8']],
      ['6001', ['53af', '53d0']],
    ]);
    expect(found.sensors.map((s) => [s.id, s.name, s.unit, s.kind])).toEqual([
      ['53a1', 'Flow', 'L/min', 'rec'],
      ['53a2', 'Supply Voltage', 'V', 'rec'],
      ['53a4', 'CO2', 'ppm', 'flux'],
      ['53a7', 'Air Pressure', 'hPa', 'rec'],
      ['53a9', 'Air Temp.', '°C', 'rec'],
      ['53a8', 'Air RH', '%', 'rec'],
      ['53af', 'CH₄', 'ppm', 'flux'],
      ['53d0', 'CO', 'ppm', 'rec'],
    ]);
    expect(r.state().sensors.map((s) => s.id)).toEqual(found.sensors.map((s) => s.id));
  });

  it('reads the legacy layout: one characteristic per stream, 53b0/53b1 standing for 53f0/53f1', async () => {
    const profile = namedProfile('tarn-0.4.9', {
      legacyDescriptors: 'fields',
      groups: [{
        char: '5201',
        streams: [
          { id: '53f1', name: '', unit: '', kind: '', gen: { kind: 'const', value: 3 } },
          { id: '53f0', name: 'CO&#8322;', unit: 'PPM', kind: 1, gen: { kind: 'const', value: 410 } },
          { id: '53a3', name: 'reserved', unit: '', kind: 0, gen: { kind: 'const', value: 0 } },
          { id: '53a2', name: 'Supply Voltage', unit: 'V', kind: 2, gen: { kind: 'const', value: 12.1 } },
        ],
      }],
    });
    const r = await rig({ instrument: profile });
    await r.m.ble.connectBleDevice(profile.address, 'TARN-0042', -58);
    expect(r.state().sensors.map((s) => [s.id, s.name, s.unit, s.kind, s.value])).toEqual([
      ['53a2', 'Supply Voltage', 'V', 'rec', expect.closeTo(12.1, 4)],
      ['53f0', 'CO₂', 'ppm', 'flux', 410],
      ['53f1', 'VOC', 'ppm', 'rec', 3],
    ]);
    expect(r.state().instrument!.batteryPct).toBeCloseTo(12.1, 4);
  });

  // A record with "float" in field 2 carries a label, which names the stream; one without names it only
  // after the catalogue on newer firmware, and first on older firmware.
  it.each([
    ['0.9.0', 'unlabelled', 'CO', 'ppm'],
    ['0.9.0', 'plain', 'Carbon monoxide', 'ppm'],
    ['0.4.9', 'unlabelled', 'Carbon monoxide', 'ppm'],
  ] as const)('on %s a %s record names 53d0 %j', async (firmware, layout, name, unit) => {
    const profile = namedProfile(`tarn-${firmware}`);
    profile.groups[2].streams[1] = { id: '53d0', layout, name: 'Carbon monoxide', kind: 2, unit: 'PPM', gen: { kind: 'const', value: 0.4 } };
    const r = await rig({ instrument: profile });
    await r.m.ble.connectBleDevice(profile.address, 'TARN-0042', -58);
    expect(r.state().sensors.find((s) => s.id === '53d0')).toMatchObject({ name, unit, kind: 'rec', value: expect.closeTo(0.4, 5) });
  });

  it('reads the legacy record descriptor 0x5350', async () => {
    const r = await rig({ instrument: 'tarn-0.4.9' });
    await r.m.ble.connectBleDevice(r.ins!.address, 'TARN-0042', -58);
    const ids = r.state().sensors.map((s) => `${s.id} ${s.name}`);
    expect(ids).toContain('53a4 CO2');
    expect(ids).toContain('53af CH₄');
    // Older firmware's records are read whatever their length: the short one still names its stream.
    expect(ids).toContain('53c9 dummy');
  });
});

describe('readings into the store', () => {
  it('a NaN in a notification leaves the series and the sensor value unchanged', async () => {
    const profile = namedProfile('tarn-0.9.0');
    profile.groups[2].streams[1].gen = { kind: 'nan' }; // 53d0
    const r = await rig({ instrument: profile });
    await r.m.ble.connectBleDevice(profile.address, 'TARN-0042', -58);
    expect(await r.m.acquisition.startAcquisition()).toBe(true);
    await advance(6000);
    const notified = r.ins!.record.of('notify').filter((e) => e.char === '6001');
    expect(notified.length).toBeGreaterThan(3);
    expect(r.state().acquisitionSeries['53af'].length).toBeGreaterThan(3);
    expect(r.state().acquisitionSeries['53d0']).toBeUndefined();
    expect(r.state().sensors.find((s) => s.id === '53d0')!.value).toBeNull();
  });

  // The instrument names its streams in its description records; discovery reads the ids in lower case.
  it.each(['__proto__', 'constructor', 'toString', 'valueOf', 'hasOwnProperty'])(
    'a stream named %j reaches its sensor, its series and its integration window',
    async (name) => {
      const id = name.toLowerCase();
      const profile = namedProfile('tarn-0.9.0');
      profile.groups[2].streams[1] = { id: name, name: 'Odd', unit: 'PPM', kind: 1, gen: { kind: 'const', value: 7 } };
      const r = await rig({ instrument: profile });
      await r.m.ble.connectBleDevice(profile.address, 'TARN-0042', -58);
      expect(await r.m.acquisition.startAcquisition()).toBe(true);
      await advance(6000);
      expect(r.state().sensors.find((s) => s.id === id)).toMatchObject({ name: 'Odd', value: 7 });
      const series = r.state().acquisitionSeries;
      expect(Object.keys(series)).toContain(id);
      expect(series[id].length).toBeGreaterThan(3);
      expect(series[id].every((p) => p.v === 7)).toBe(true);
      expect(r.state().chartIntegByStream[id]).toBeUndefined();
      r.state().setChartIntegForStream(id, 1, 4);
      r.state().setChartIntegForStream('53a4', 2, 5);
      expect(r.state().chartIntegByStream[id]).toEqual({ start: 1, end: 4 });
      expect(Object.keys(r.state().chartIntegByStream).sort()).toEqual(['53a4', id].sort());
    },
  );
});

describe('the sensor-scan session', () => {
  it('follows the instrument\'s debug lines to the end of the scan', async () => {
    const r = await rig();
    await r.m.ble.connectBleDevice(r.ins!.address, 'TARN-0042', -58);
    let completed = 0;
    r.m.sensorScan.setSensorScanCompleteHandler(() => completed++);
    r.m.sensorScan.beginSensorScanSession();
    r.ins!.scanSensors();
    await advance(1500);
    expect(r.state().sensorScanItems).toEqual([
      { name: 'CO2 sensor', status: 'found' },
      { name: 'H2S sensor', status: 'scanning' },
    ]);
    await advance(2500);
    expect(r.state().sensorScanRunning).toBe(false);
    expect(r.state().sensorScanItems).toEqual([
      { name: 'CO2 sensor', status: 'found' },
      { name: 'H2S sensor', status: 'notFound' },
      { name: 'CH4 sensor', status: 'found' },
    ]);
    expect(completed).toBe(1);
  });

  it('reads lines in any case and ignores them while no scan runs', async () => {
    const { m, state } = await rig({ instrument: null });
    const { ingestDebugLine, beginSensorScanSession } = m.sensorScan;
    ingestDebugLine('Querying CO2 sensor...');
    expect(state().sensorScanItems).toEqual([]);
    beginSensorScanSession();
    for (const line of ['  QUERYING H2S sensor... ', 'querying H2S sensor', 'H2S sensor NOT found', 'noise', 'Querying O2 board']) {
      ingestDebugLine(line);
    }
    ingestDebugLine('Elsewhere found'); // an unlisted name resolves the latest item still scanning
    expect(state().sensorScanItems).toEqual([
      { name: 'H2S sensor', status: 'notFound' },
      { name: 'O2 board', status: 'found' },
    ]);
    ingestDebugLine('found 2 Sensors');
    expect(state().sensorScanRunning).toBe(false);
    expect(state().sensorScanOpen).toBe(true);
  });

  it('ends after 180000 ms without a closing line, with the rest not found', async () => {
    const { m, state } = await rig({ instrument: null });
    m.sensorScan.beginSensorScanSession();
    m.sensorScan.ingestDebugLine('Querying CO2 sensor...');
    await advance(179_000);
    expect(state().sensorScanRunning).toBe(true);
    await advance(1000);
    expect(state().sensorScanRunning).toBe(false);
    expect(state().sensorScanItems).toEqual([{ name: 'CO2 sensor', status: 'notFound' }]);
  });

  it('closes itself when the instrument disconnects while the dialog is open', async () => {
    const r = await rig();
    await r.m.ble.connectBleDevice(r.ins!.address, 'TARN-0042', -58);
    r.m.sensorScan.beginSensorScanSession();
    await r.m.ble.disconnectBleDevice(r.ins!.address);
    await settle();
    expect(r.state().sensorScanOpen).toBe(false);
    expect(r.state().sensorScanRunning).toBe(false);
  });
});

describe('the live sensor monitor', () => {
  it.each([
    ['TARN', '0.7.0', 'ble', true],
    ['TARN', '0.6.36', 'ble', false],
    ['Mireo', '0.9.0', 'wifi', false],
    ['TARN', 'x.y', 'wifi', false],
  ] as const)('%s %s is offered it: %s', async (model, fwVersion, connection, offered) => {
    const { m } = await rig({ instrument: null });
    const info = { name: 'n', model, fwVersion, batteryPct: 0, operatingMode: 0, samplingPoint: '', connection, rssi: 0, address: 'a', uptime: 0 };
    expect(m.sensorMonitor.canUseSensorMonitor(info)).toBe(offered);
  });

  // The Bluetooth road itself is in management.test.ts.
  it('answers false without a connected instrument, and sends nothing', async () => {
    const r = await rig({ instrument: 'tarn-0.7.0' });
    expect(await r.m.sensorMonitor.toggleSensorMonitor()).toBe(false);
    expect(r.ins!.record.of('write')).toEqual([]);
  });
});
