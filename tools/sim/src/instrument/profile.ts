// Profiles: what one simulated instrument is (model, firmware, identity, streams, boards, quirks).
import type { Override } from '../gatt/peripheral.js';
import type { BoardDef } from './boards.js';
import { BOARD } from './boards.js';
import type { ConfigValues } from './config.js';
import type { GroupDef, StreamDef } from './streams.js';

export type Model = 'TARN' | 'Mireo' | 'Cuvelo';

export interface SensorScanItem { name: string; found: boolean }

export interface InstrumentProfile {
  /** The profile's own name ("tarn-0.6.36"). */
  profile: string;
  model: Model;
  firmware: string;
  /** Advertised local name, or null for none. */
  name: string | null;
  address: string;
  rssi: number | null;
  /** 16-bit ids of the advertised services. */
  advertised: string[];
  operatingMode: 0 | 1;
  samplingPoint: string;
  /** Stream groups (firmware 0.5.0 and later); older firmware carries each stream on its own characteristic. */
  groups: GroupDef[];
  /** Older firmware: describe streams by one record descriptor 0x5350, or by 0x5351/0x5355/0x5356 fields. */
  legacyDescriptors: 'record' | 'fields';
  boards: BoardDef[];
  /** Per-characteristic quirks by 16-bit id. */
  overrides: Record<string, Override>;
  instrumentId: number;
  config: Partial<ConfigValues>;
  /** How long a restart keeps the instrument off the air, ms. */
  restartDelayMs: number;
  /** Largest firmware chunk (code 16), bytes. */
  maxChunk: number;
  /** What a sensor scan reports, one item after the other. */
  sensorScan: SensorScanItem[];
  /** Time between two fixed-mode cycle starts, s. */
  cyclePeriodSec: number;
  /** Sampling interval of the live sensor monitor and of the fixed cycle, ms. */
  liveIntervalMs: number;
  /** Network instrument: the configuration password ("" for none). */
  wsPassword: string;
  /** Network instrument: stream values as binary frames or as JSON pushes. */
  wsValues: 'binary' | 'json';
  /** Network instrument: `NextCycle` answered as [high 16 bits, low 16 bits] instead of a number. */
  wsNextCycleAsPair: boolean;
  /** Seed of the peer's random source (noise). */
  seed: number;
}

export const CO2_RAMP_PPM_PER_S = 0.5;

/**
 * The streams of a current instrument: a labelled CO₂ record, entities, a 53a3 slot, a split group, a short
 * record, and records of every layout.
 */
export function defaultGroups(): GroupDef[] {
  const streams1: StreamDef[] = [
    { id: '53a1', name: 'Flow', kind: 2, unit: 'L/min', gen: { kind: 'flow' } },
    { id: '53a2', name: 'Supply Voltage', kind: 2, unit: 'V', gen: { kind: 'const', value: 12.6 } },
    { id: '53a3', name: 'reserved', kind: 0, unit: '', gen: { kind: 'const', value: 0 } },
    { id: '53a4', layout: 'labelled', label: 'CO2', name: 'CO2 sensor', kind: 1, unit: 'PPM',
      gen: { kind: 'ramp', start: 420, perSec: CO2_RAMP_PPM_PER_S } },
  ];
  const streams2: StreamDef[] = [
    { id: '53a7', name: 'Air Pressure', kind: 2, unit: 'HPA', gen: { kind: 'const', value: 1013.2 } },
    { id: '53a9', name: 'Air Temp.', kind: 2, unit: 'DEGC', gen: { kind: 'const', value: 21.5 } },
    { id: '53a8', name: 'Air RH', kind: 2, unit: 'PERCENT', gen: { kind: 'const', value: 48 } },
    { id: '53c9', name: 'dummy', unit: 'V', layout: 'short', gen: { kind: 'const', value: 1 } },
  ];
  const streams3: StreamDef[] = [
    { id: '53af', layout: 'float1', name: 'CH&#8324;', kind: 1, unit: 'PPM', gen: { kind: 'ramp', start: 1.9, perSec: 0.01 } },
    { id: '53d0', layout: 'unlabelled', name: 'CO', kind: '', unit: 'PPM', gen: { kind: 'const', value: 0.4 } },
  ];
  return [
    { char: '5201', streams: streams1 },
    { char: '5202', streams: streams2, descriptors: 2 },
    { char: '6001', streams: streams3 },
  ];
}

const base: InstrumentProfile = {
  profile: 'tarn-0.9.0',
  model: 'TARN',
  firmware: '0.9.0',
  name: 'TARN-0042',
  address: 'C4:5B:BE:12:03:7F',
  rssi: -58,
  advertised: ['5300'],
  operatingMode: 0,
  samplingPoint: 'P-01',
  groups: defaultGroups(),
  legacyDescriptors: 'record',
  boards: [],
  overrides: {},
  instrumentId: 42,
  config: {},
  restartDelayMs: 3000,
  maxChunk: 480,
  sensorScan: [{ name: 'CO2 sensor', found: true }, { name: 'H2S sensor', found: false }, { name: 'CH4 sensor', found: true }],
  cyclePeriodSec: 900,
  liveIntervalMs: 1000,
  wsPassword: '',
  wsValues: 'binary',
  wsNextCycleAsPair: false,
  seed: 1,
};

/** A profile from the defaults with some fields replaced. */
export function makeProfile(over: Partial<InstrumentProfile> = {}): InstrumentProfile {
  const p = { ...structuredClone(base), ...over };
  if (!over.profile) p.profile = `${p.model.toLowerCase()}-${p.firmware}`;
  return p;
}

/** Firmware versions the application's behaviour changes at, and those just below them. */
export const FIRMWARE_BOUNDARIES = ['0.4.9', '0.4.15', '0.4.16', '0.5.0', '0.6.5', '0.6.6', '0.6.9', '0.6.10',
  '0.6.24', '0.6.35', '0.6.36', '0.7.0', '0.7.1', '0.7.2', '0.7.3', '0.7.4', '0.7.5', '0.8.0', '0.8.9', '0.9.0'] as const;

function buildNamedProfiles(): Record<string, InstrumentProfile> {
  const out: Record<string, InstrumentProfile> = {};
  const add = (p: InstrumentProfile) => { out[p.profile] = p; };
  for (const fw of FIRMWARE_BOUNDARIES) add(makeProfile({ firmware: fw }));
  add(makeProfile({ model: 'Mireo', firmware: '0.6.36', name: 'Mireo-7' }));
  add(makeProfile({ model: 'Cuvelo', firmware: '0.6.36', name: 'Cuvelo' }));
  add(makeProfile({ model: 'Cuvelo', firmware: '0.6.36', name: null, profile: 'cuvelo-0.6.36-noname' }));
  add(makeProfile({ profile: 'tarn-fixed-0.7.0', firmware: '0.7.0', operatingMode: 1 }));
  add(makeProfile({ profile: 'tarn-fixed-0.4.16', firmware: '0.4.16', operatingMode: 1 }));
  // Boards at the versions their configuration is gated on, and just below.
  const boards: [string, number, string][] = [
    ['board-acch-1.0.0', BOARD.AcCh, '1.0.0'], ['board-acch-0.9.5', BOARD.AcCh, '0.9.5'],
    ['board-soil-0.6.0', BOARD.Soil, '0.6.0'], ['board-soil-0.5.9', BOARD.Soil, '0.5.9'],
    ['board-multigas-0.6.0', BOARD.Multigas, '0.6.0'], ['board-multigas-0.5.9', BOARD.Multigas, '0.5.9'],
    ['board-meteo-0.6.0', BOARD.Meteo, '0.6.0'],
  ];
  for (const [name, type, version] of boards) add(makeProfile({ profile: name, boards: [{ type, version }] }));
  add(makeProfile({ profile: 'cuvelo-0.8.9', model: 'Cuvelo', firmware: '0.8.9', name: 'Cuvelo' }));
  add(makeProfile({ profile: 'cuvelo-0.9.0', model: 'Cuvelo', firmware: '0.9.0', name: 'Cuvelo' }));
  add(makeProfile({ profile: 'tarn-0.7.0-soil-only', firmware: '0.7.0', boards: [{ type: BOARD.Soil, version: '0.6.0' }] }));
  return out;
}

export const PROFILES: Readonly<Record<string, InstrumentProfile>> = buildNamedProfiles();

/** A named profile, as a fresh copy that a test may change. */
export function namedProfile(name: string, over: Partial<InstrumentProfile> = {}): InstrumentProfile {
  const p = PROFILES[name];
  if (!p) throw new Error(`no profile ${name}; known: ${Object.keys(PROFILES).join(', ')}`);
  return { ...structuredClone(p), ...over };
}
