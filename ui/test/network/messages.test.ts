import { beforeEach, describe, expect, it } from 'vitest';
import type { NetworkConnection } from '@/lib/instrument/network/current';
import { parseMessage } from '@/lib/instrument/network/frames';
import { handleInstrumentMessage } from '@/lib/instrument/network/messages';
import { sensorsFromDimensions } from '@/lib/instrument/network';
import { useStore } from '@/lib/store';

const initialState = useStore.getState();
const store = () => useStore.getState();
// Only the mode push looks at the connection (fixed mode asks for the next cycle over it).
const connection = {} as NetworkConnection;

function frame(records: [number, number][], extra: number[] = []): ArrayBuffer {
  const bytes = new Uint8Array(records.length * 5 + extra.length);
  const view = new DataView(bytes.buffer);
  records.forEach(([low, value], k) => {
    bytes[5 * k] = low;
    view.setFloat32(5 * k + 1, value, true);
  });
  bytes.set(extra, records.length * 5);
  return bytes.buffer;
}

function receive(data: unknown) {
  const message = parseMessage(data);
  if (message) handleInstrumentMessage(connection, message);
}

beforeEach(() => {
  useStore.setState(initialState, true);
  store().connect({
    name: 'TARN-0042',
    model: 'TARN',
    fwVersion: '0.7.3',
    batteryPct: 0,
    operatingMode: 0,
    samplingPoint: '',
    connection: 'wifi',
    rssi: 0,
    address: '127.0.0.1',
    uptime: 0,
  });
  store().setInstrumentSensors(
    sensorsFromDimensions([
      { u: '53a4', n: 'CO2', un: 'PPM', ui: '', v: 1 },
      { u: '53a1', n: 'Flow', un: 'L/min', ui: '', v: 2 },
      { u: '53a2', n: 'Supply Voltage', un: 'V', ui: '', v: 2 },
    ]),
  );
  store().resetAcquisition();
});

const value = (id: string) => store().sensors.find((s) => s.id === id)?.value;

describe('network messages into the store', () => {
  it('an 11-byte frame sets two readings and, while acquiring, appends one sample of both', () => {
    store().setSensorMode('acquiring');
    receive(frame([[0xa4, 415.5], [0xa1, 0.75]], [0x00]));
    expect([value('53a4'), value('53a1')]).toEqual([415.5, 0.75]);
    expect(Object.keys(store().acquisitionSeries).sort()).toEqual(['53a1', '53a4']);
    expect(store().acquisitionSeries['53a4']).toHaveLength(1);
  });

  it('a record starting 0xa2 sets the battery as well as stream 53a2', () => {
    receive(frame([[0xa2, 12.25]]));
    expect(store().instrument?.batteryPct).toBe(12.25);
    expect(value('53a2')).toBe(12.25);
    receive('{"u":"53a2","v":11.5}');
    expect(store().instrument?.batteryPct).toBe(11.5);
  });

  it('outside acquiring a frame changes the values only', () => {
    store().setSensorMode('liveData');
    receive(frame([[0xa4, 415.5]]));
    expect(value('53a4')).toBe(415.5);
    expect(store().acquisitionSeries).toEqual({});
  });

  it('a NaN in a frame leaves the series and the value unchanged; the other readings go on', () => {
    store().setSensorMode('acquiring');
    receive(frame([[0xa4, 415.5]]));
    const series = store().acquisitionSeries;
    receive(frame([[0xa4, Number.NaN]]));
    expect(store().acquisitionSeries).toBe(series);
    expect(value('53a4')).toBe(415.5);
    receive(frame([[0xa4, Number.NaN], [0xa1, 0.75]]));
    expect(store().acquisitionSeries['53a4']).toHaveLength(1);
    expect(store().acquisitionSeries['53a1'].map((p) => p.v)).toEqual([0.75]);
  });

  it('a value push while acquiring appends that single value', () => {
    store().setSensorMode('acquiring');
    receive('{"u":"53a4","v":416}');
    expect(value('53a4')).toBe(416);
    expect(Object.keys(store().acquisitionSeries)).toEqual(['53a4']);
  });

  it.each([
    ['{"u":"__proto__","v":1}'],
    ['{"u":"constructor","v":2}'],
    ['{"u":"hasOwnProperty","v":3}'],
    ['{"u":"53a","v":4}'],
    ['not json'],
  ])('%s while acquiring changes nothing', (text) => {
    store().setSensorMode('acquiring');
    const before = { sensors: store().sensors, series: store().acquisitionSeries, instrument: store().instrument };
    receive(text);
    expect(store().sensors).toBe(before.sensors);
    expect(store().acquisitionSeries).toBe(before.series);
    expect(store().instrument).toBe(before.instrument);
    expect(Object.getPrototypeOf(store().acquisitionSeries)).toBeNull();
  });

  it('a mode push sets the mapped mode; an unknown code is "unknown"; a portable instrument asks nothing', () => {
    receive('{"u":"cs","v":11}');
    expect(store().sensorMode).toBe('liveData');
    receive('{"u":"cs","v":42}');
    expect(store().sensorMode).toBe('unknown');
  });
});
