// Add-on sensor boards of the VEXEL family: their types, which ones an instrument carries, and their
// calibration configuration through the instrument, with a fixed binary layout per type.
import { versionGte } from '../gates/firmware';
import { useStore } from '../store';
import type { InstrumentInfo } from '../store/types';
import { bleVexelGetConfig, bleVexelGetVersion, bleVexelSetConfig } from './management';
import { wsVexelGetConfig, wsVexelGetVersion, wsVexelSetConfig } from './networkBoards';

export const VEXELType = { Meteo: 1, ChamberFixed: 2, ChamberAir: 3, Soil: 4, AcCh: 5, Air: 6, Multigas: 7 } as const;
export type VexelTypeCode = (typeof VEXELType)[keyof typeof VEXELType];

/** Firmware names of the board types. */
export const vexelStream: Record<number, string> = {
  1: 'vexelmeteo',
  2: 'vexel-ac-rht-p-fixed',
  3: 'vexel-ac-rht-p-portable',
  4: 'vexel-soil',
  5: 'vexel-ac-ch',
  6: 'vexel-air',
  7: 'vexel-multigas',
};

/** String-table sub-keys under `deviceMaintenance.firmware.vexelTypes.`. */
export const VEXEL_TYPE_KEY: Record<number, string> = {
  1: 'meteo',
  2: 'chamberFixed',
  3: 'chamberAir',
  4: 'soil',
  5: 'acCh',
  6: 'air',
  7: 'multigas',
};

export const VEXEL_ALL_TYPES: readonly number[] = [1, 2, 3, 4, 5, 6, 7];
export const CHAMBER_VEXEL_TYPES: readonly number[] = [VEXELType.Meteo, VEXELType.AcCh];
export const isChamberVexel = (type: number) => CHAMBER_VEXEL_TYPES.includes(type);

export interface DetectedVexel {
  type: number;
  version: string;
}

export type VexelFieldType = 'float32' | 'uint16' | 'uint8' | 'bool';

export interface VexelField {
  key: string;
  type?: VexelFieldType;
  default: number;
  editable?: false;
}

export interface VexelSchema {
  cfgNum: number;
  fields: VexelField[];
}

export const VEXEL_CONFIG_SCHEMA: Record<number, VexelSchema> = {
  [VEXELType.Soil]: {
    cfgNum: 1,
    fields: [
      { key: 'pt100CalibA', default: 1 },
      { key: 'pt100CalibB', default: 0 },
    ],
  },
  [VEXELType.AcCh]: {
    cfgNum: 1,
    fields: [
      { key: 'linakTimeout', type: 'uint16', default: 25 },
      { key: 'linakSwitchless', type: 'bool', default: 0 },
      { key: 'linakReserved', type: 'uint8', default: 0, editable: false },
    ],
  },
  [VEXELType.Multigas]: {
    cfgNum: 1,
    fields: [
      { key: 'alphaSenseH2SA', default: 1 },
      { key: 'alphaSenseH2SB', default: 0 },
      { key: 'alphaSenseSO2A', default: 1 },
      { key: 'alphaSenseSO2B', default: 0 },
    ],
  },
};

export const VEXEL_CONFIGURABLE_TYPES: readonly number[] = [4, 5, 7];
export const isConfigurableVexel = (type: number) => VEXEL_CONFIGURABLE_TYPES.includes(type);
export const vexelFieldType = (field: VexelField): VexelFieldType => field.type ?? 'float32';
export const isBoolField = (field: VexelField) => vexelFieldType(field) === 'bool';
const SIZE: Record<VexelFieldType, number> = { float32: 4, uint16: 2, uint8: 1, bool: 1 };

// ---- gates ---------------------------------------------------------------------------------------------------

export const vexelScanSupported = (fw: string) => versionGte(fw, 0, 7, 0);
export const vexelConfigSupported = (fw: string) => versionGte(fw, 0, 7, 1);
export const vexelConfigSupportedForVexel = (boardVersion: string, type: number) =>
  type === VEXELType.AcCh ? versionGte(boardVersion, 1, 0, 0) : versionGte(boardVersion, 0, 6, 0);

/** Any model but a TARN, and a TARN below 0.7.0; from then only with a Meteo or AcCh board detected. */
export function chamberControlsAvailable(model: string, fw: string, detected: readonly DetectedVexel[] | null): boolean {
  if (model !== 'TARN' || !vexelScanSupported(fw)) return true;
  return (detected ?? []).some((b) => isChamberVexel(b.type));
}

// ---- the configuration bytes -----------------------------------------------------------------------------------

/** A finite number rounded to 7 significant digits (a float32's precision); anything else unchanged. */
export function roundConfigFloat(x: number): number {
  return Number.isFinite(x) ? Number(x.toPrecision(7)) : x;
}

export function encodeVexelConfig(type: number, values: Record<string, unknown>): Uint8Array {
  const schema = VEXEL_CONFIG_SCHEMA[type];
  if (!schema) return new Uint8Array(0);
  const out = new Uint8Array(schema.fields.reduce((n, f) => n + SIZE[vexelFieldType(f)], 0));
  const view = new DataView(out.buffer);
  let o = 0;
  for (const f of schema.fields) {
    const given = values[f.key];
    const v = typeof given === 'number' && Number.isFinite(given) ? given : f.default;
    const t = vexelFieldType(f);
    const whole = Math.max(0, Math.round(v));
    if (t === 'float32') view.setFloat32(o, v, true);
    else if (t === 'uint16') view.setUint16(o, whole & 0xffff, true);
    else if (t === 'bool') view.setUint8(o, v ? 1 : 0);
    else view.setUint8(o, whole & 0xff);
    o += SIZE[t];
  }
  return out;
}

export function decodeVexelConfig(type: number, bytes: Uint8Array): Record<string, number> {
  const out: Record<string, number> = {};
  const view = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength);
  let o = 0;
  for (const f of VEXEL_CONFIG_SCHEMA[type]?.fields ?? []) {
    const t = vexelFieldType(f);
    if (o + SIZE[t] <= bytes.length) {
      if (t === 'float32') out[f.key] = roundConfigFloat(view.getFloat32(o, true));
      else if (t === 'uint16') out[f.key] = view.getUint16(o, true);
      else if (t === 'bool') out[f.key] = view.getUint8(o) ? 1 : 0;
      else out[f.key] = view.getUint8(o);
    } else {
      out[f.key] = f.default;
    }
    o += SIZE[t];
  }
  return out;
}

// ---- detection -------------------------------------------------------------------------------------------------

const connectedTarn = (): InstrumentInfo | null => {
  const instrument = useStore.getState().instrument;
  return instrument && instrument.model === 'TARN' ? instrument : null;
};

function versionQuery(instrument: InstrumentInfo, type: number): Promise<string | null> {
  return instrument.connection === 'wifi'
    ? wsVexelGetVersion(type)
    : bleVexelGetVersion(instrument.address, instrument.fwVersion, type);
}

/** The version of the board of `type` on the connected instrument, or null. */
export function queryVexelVersion(type: number): Promise<string | null> {
  const instrument = connectedTarn();
  return instrument ? versionQuery(instrument, type) : Promise.resolve(null);
}

/** Asks for each board type in turn; every type that answers a version is listed. Stops early once `signal` aborts. */
export async function detectVexels(signal?: AbortSignal): Promise<DetectedVexel[]> {
  const instrument = connectedTarn();
  if (!instrument || !vexelScanSupported(instrument.fwVersion)) return [];
  const found: DetectedVexel[] = [];
  for (const type of VEXEL_ALL_TYPES) {
    if (signal?.aborted) break;
    const version = await versionQuery(instrument, type).catch(() => null);
    if (version !== null) found.push({ type, version });
  }
  return found;
}

/** Which instrument a detection is for: the link and the address, or none. */
const instrumentKey = (i: InstrumentInfo | null) => (i ? `${i.connection}|${i.address}` : null);

/** The running detection: the instrument it began for, and the stop that a disconnect or another instrument pulls. */
let running: { key: string | null; stop: AbortController } | null = null;

/**
 * Runs a detection and stores its result; while one runs for the same instrument, answers the current list. A
 * detection belongs to the instrument it began for: a disconnect, or another instrument, ends it, and its result
 * is dropped, so it never holds up the next instrument's detection nor stands for its boards. A failed detection
 * stores an empty list, so nothing that waits for a list keeps asking.
 */
export async function refreshDetectedVexels(): Promise<DetectedVexel[]> {
  const store = useStore.getState();
  const key = instrumentKey(store.instrument);
  if (running && running.key === key && !running.stop.signal.aborted) {
    return (store.detectedVexels as DetectedVexel[] | null) ?? [];
  }
  running?.stop.abort();
  const run = { key, stop: new AbortController() };
  running = run;
  const unsubscribe = useStore.subscribe((s) => {
    if (instrumentKey(s.instrument) !== key) run.stop.abort();
  });
  store.setVexelDetecting(true);
  try {
    const list = await detectVexels(run.stop.signal).catch(() => []);
    if (run.stop.signal.aborted) return [];
    useStore.getState().setDetectedVexels(list);
    return list;
  } finally {
    unsubscribe();
    if (running === run) {
      running = null;
      useStore.getState().setVexelDetecting(false);
    }
  }
}

// ---- configuration -------------------------------------------------------------------------------------------

/** The connected TARN and the schema when the type's configuration can be used, else null. */
function configTarget(type: number): { instrument: InstrumentInfo; schema: VexelSchema } | null {
  const instrument = connectedTarn();
  const schema = VEXEL_CONFIG_SCHEMA[type];
  if (!instrument || !schema || !vexelConfigSupported(instrument.fwVersion)) return null;
  const board = ((useStore.getState().detectedVexels as DetectedVexel[] | null) ?? []).find((b) => b.type === type);
  if (!board || !vexelConfigSupportedForVexel(board.version, type)) return null;
  return { instrument, schema };
}

export async function getVexelConfig(type: number): Promise<Record<string, number> | null> {
  const target = configTarget(type);
  if (!target) return null;
  const { instrument, schema } = target;
  const bytes =
    instrument.connection === 'wifi'
      ? await wsVexelGetConfig(type, schema.cfgNum)
      : await bleVexelGetConfig(instrument.address, instrument.fwVersion, type, schema.cfgNum);
  return bytes ? decodeVexelConfig(type, bytes) : null;
}

/** Whether a read value matches the wanted one within the tolerance of a float32 round trip. */
function matches(read: unknown, wanted: number): boolean {
  if (typeof read !== 'number' || !Number.isFinite(read)) return false;
  // The small extra keeps a difference that is exactly the tolerance (1.002 for 1) from failing on rounding.
  return Math.abs(read - wanted) <= 0.001 * (1 + Math.abs(wanted)) + 1e-12;
}

/**
 * Writes the configuration, then reads it back: the answer is whether every field matches; without a
 * read-back, whether the instrument acknowledged the write.
 */
export async function setVexelConfig(type: number, values: Record<string, unknown>): Promise<boolean> {
  const target = configTarget(type);
  if (!target) return false;
  const { instrument, schema } = target;
  const bytes = encodeVexelConfig(type, values);
  const acknowledged =
    instrument.connection === 'wifi'
      ? await wsVexelSetConfig(type, schema.cfgNum, bytes)
      : await bleVexelSetConfig(instrument.address, instrument.fwVersion, type, schema.cfgNum, bytes);
  const back = await getVexelConfig(type);
  if (!back) return acknowledged;
  return schema.fields.every((f) => {
    const given = values[f.key];
    const wanted = typeof given === 'number' && Number.isFinite(given) ? given : f.default;
    return matches(back[f.key], Number(wanted));
  });
}
