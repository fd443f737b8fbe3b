// Sensor streams of a Bluetooth LE device: discovery from the GATT descriptors, the stream groups, decoding of
// their values, and how readings reach the store.
import { getBleManager, type CharacteristicValue, type MonitorSubscription } from '../ble';
import { useStore } from '../store';
import type { Sensor } from '../store/types';
import { catalogueEntry, decodeEntities, kindFromCode, parseKindCode, resolveUnit, shortUuid } from './catalogue';
import { b64ToBytes } from '../ble';
import { f32At, readBytes, utf8Text } from './gatt';

/** A characteristic whose value is consecutive little-endian f32, the k-th for the k-th id. */
export interface StreamGroup {
  characteristic: string;
  ids: string[];
}

export interface StreamDiscovery {
  streams: StreamGroup[];
  sensors: Sensor[];
}

/** The slot of the stream group that never becomes a sensor. */
export const RESERVED_STREAM = '53a3';
const MIN_RECORD_FIELDS = 7;

/** Firmware below 0.5.0: the characteristics that stand for a stream other than their own id. */
const LEGACY_ID_MAP: Readonly<Record<string, string>> = { '53b0': '53f0', '53b1': '53f1' };

interface ParsedRecord {
  name: string;
  label: string | null;
  kindCode: number | null;
  unit: string;
}

/** A description record's fields, by where the word "float" stands. */
export function parseRecord(fields: readonly string[]): ParsedRecord {
  const f = (i: number) => fields[i] ?? '';
  if (f(2).trim() === 'float') {
    const label = f(1).trim();
    return { label, name: label !== '' ? label : f(7), kindCode: parseKindCode(f(5)), unit: f(6) };
  }
  if (f(1).trim() === 'float') return { label: null, name: f(6), kindCode: parseKindCode(f(4)), unit: f(5) };
  return { label: null, name: f(1), kindCode: parseKindCode(f(5)), unit: f(6) };
}

/** A store sensor from a description; the catalogue fills what the record leaves out. */
export function makeSensor(
  id: string,
  name: string,
  unit: string,
  kindCode: number | null,
  newFirmware: boolean,
  hasLabel: boolean,
): Sensor {
  const entry = catalogueEntry(id);
  const catalogueFirst = newFirmware && !hasLabel;
  const chosen = catalogueFirst ? entry?.name || name : name || entry?.name || '';
  return {
    id,
    name: decodeEntities(chosen) || id,
    unit: resolveUnit(unit || entry?.unit || ''),
    value: null,
    status: 'ok',
    trend: null,
    desc: '',
    kind: kindFromCode(id, kindCode),
  };
}

const sensorFromRecord = (id: string, record: ParsedRecord, newFirmware: boolean) =>
  makeSensor(id, record.name, record.unit, record.kindCode, newFirmware, record.label !== null && record.label !== '');

async function listOrNull<T>(list: () => Promise<T[]>): Promise<T[] | null> {
  try {
    return await list();
  } catch {
    return null;
  }
}

async function descriptorText(deviceId: string, service: string, characteristic: string, descriptor: string) {
  try {
    const { value } = await getBleManager().readDescriptorForDevice(deviceId, service, characteristic, descriptor);
    return value ? decodeEntities(utf8Text(b64ToBytes(value))) : null;
  } catch {
    return null;
  }
}

async function descriptorBytes(deviceId: string, service: string, characteristic: string, descriptor: string) {
  try {
    const { value } = await getBleManager().readDescriptorForDevice(deviceId, service, characteristic, descriptor);
    return value ? b64ToBytes(value) : null;
  } catch {
    return null;
  }
}

/**
 * Finds the device's streams under one service. Never fails: a failed listing of the characteristics gives
 * empty lists, and every later failure skips only the item concerned. The first description of an id wins.
 */
export async function discoverSensorStreams(
  deviceId: string,
  service: string,
  newFirmware: boolean,
  _cuvelo: boolean,
): Promise<StreamDiscovery> {
  const manager = getBleManager();
  const characteristics = (await listOrNull(() => manager.characteristicsForDevice(deviceId, service))) ?? [];
  const streams: StreamGroup[] = [];
  const known = new Map<string, Sensor>();
  const remember = (sensor: Sensor) => {
    if (!known.has(sensor.id)) known.set(sensor.id, sensor);
  };

  for (const { uuid } of characteristics) {
    const short = shortUuid(uuid);
    if (newFirmware) {
      if (!short.startsWith('52') && !short.startsWith('6')) continue;
      const descriptors = await listOrNull(() => manager.descriptorsForDevice(deviceId, service, uuid));
      if (!descriptors) continue;
      const ids: string[] = [];
      for (const d of descriptors) {
        if (!shortUuid(d.uuid).startsWith('53')) continue;
        const text = await descriptorText(deviceId, service, uuid, d.uuid);
        if (text === null) continue;
        for (const record of text.split(';')) {
          const fields = record.split('|');
          if (fields.length < MIN_RECORD_FIELDS) continue;
          const id = fields[0].trim().toLowerCase();
          if (id === '') continue;
          ids.push(id);
          if (id !== RESERVED_STREAM) remember(sensorFromRecord(id, parseRecord(fields), true));
        }
      }
      if (ids.length > 0) streams.push({ characteristic: uuid, ids });
      continue;
    }

    if (short === RESERVED_STREAM) continue;
    const descriptors = await listOrNull(() => manager.descriptorsForDevice(deviceId, service, uuid));
    if (!descriptors) continue;
    const has = (id: string) => descriptors.find((d) => shortUuid(d.uuid) === id)?.uuid ?? null;
    const recordDescriptor = has('5350');
    const nameDescriptor = has('5351');
    if (!recordDescriptor && !nameDescriptor) continue;
    const id = LEGACY_ID_MAP[short] ?? short;
    let sensor: Sensor;
    if (recordDescriptor) {
      const text = await descriptorText(deviceId, service, uuid, recordDescriptor);
      if (text === null) continue;
      // Older firmware's records may be shorter than the newer minimum: missing fields count as empty.
      sensor = sensorFromRecord(id, parseRecord([id, ...text.split('|')]), false);
    } else {
      const field = async (descriptor: string) => {
        const d = has(descriptor);
        return d ? await descriptorText(deviceId, service, uuid, d) : null;
      };
      const kindDescriptor = has('5355');
      const kindBytes = kindDescriptor ? await descriptorBytes(deviceId, service, uuid, kindDescriptor) : null;
      sensor = makeSensor(id, (await field('5351')) ?? '', (await field('5356')) ?? '', kindBytes?.[0] ?? null, false, false);
    }
    streams.push({ characteristic: uuid, ids: [id] });
    remember(sensor);
  }
  return { streams, sensors: [...known.values()] };
}

/**
 * The readings a group value carries: the f32 at 4k for the k-th id while the value is long enough. Readings
 * that are not finite numbers (NaN, ±Infinity) are left out: they must never reach a series or a sensor's value,
 * and a saved record would hold them as null.
 */
export function decodeGroupValue(group: StreamGroup, bytes: Uint8Array): Map<string, number> {
  const readings = new Map<string, number>();
  for (let k = 0; k < group.ids.length && 4 * (k + 1) <= bytes.length; k++) {
    const v = f32At(bytes, 4 * k);
    if (Number.isFinite(v)) readings.set(group.ids[k], v);
  }
  return readings;
}

/** Sets each stream's value and, while the instrument is acquiring, appends the readings to the series. */
export function applyReadings(readings: Map<string, number>) {
  if (readings.size === 0) return;
  const values: Record<string, number> = Object.create(null);
  for (const [id, v] of readings) values[id] = v;
  useStore.getState().recordReadings(values);
}

/**
 * One poll cycle: reads each group in turn (a failed read skips its group), then applies every reading at
 * once. `stillWanted` is asked before each read so that a link closed meanwhile sees no further reads.
 */
export async function pollStreamGroups(
  deviceId: string,
  service: string,
  groups: readonly StreamGroup[],
  stillWanted: () => boolean = () => true,
): Promise<void> {
  const readings = new Map<string, number>();
  for (const group of groups) {
    if (!stillWanted()) return;
    const bytes = await readBytes(deviceId, service, group.characteristic);
    if (!bytes) continue;
    for (const [id, v] of decodeGroupValue(group, bytes)) readings.set(id, v);
  }
  if (stillWanted()) applyReadings(readings);
}

/** One notification monitor per group; each value is handled like one group of a poll. */
export function monitorStreamGroups(deviceId: string, service: string, groups: readonly StreamGroup[]): MonitorSubscription[] {
  return groups.map((group) =>
    getBleManager().monitorCharacteristicForDevice(
      deviceId,
      service,
      group.characteristic,
      (error, value: CharacteristicValue | null) => {
        if (error || !value?.value) return;
        applyReadings(decodeGroupValue(group, b64ToBytes(value.value)));
      },
    ),
  );
}
