// The accumulation-chamber peripheral: service 0x5301 at an address of its own, with pressure, temperature and
// humidity streams.
import { every, type Clock } from './clock.js';
import { Writer, parseVersion, versionGte } from './codec/bytes.js';
import { encodeVersionBlock } from './codec/records.js';
import { PROP } from './gatt/database.js';
import { SimPeripheral, type CharHandler, type DescriptorHandler, type Override } from './gatt/peripheral.js';
import { mulberry32 } from './instrument/instrument.js';
import {
  describe, encodeGroup, generate, groupDescriptorIds, groupDescriptorTexts, type GroupDef, type StreamDef,
} from './instrument/streams.js';

export interface ChamberProfile {
  profile: string;
  firmware: string;
  /** Advertised name, or null for none. */
  name: string | null;
  address: string;
  rssi: number | null;
  groups: GroupDef[];
  overrides: Record<string, Override>;
  /** How often the chamber notifies its streams, ms. */
  notifyIntervalMs: number;
  seed: number;
}

export function chamberStreams(): StreamDef[] {
  return [
    { id: '53b0', name: 'AC Pressure', kind: 2, unit: 'HPA', gen: { kind: 'ramp', start: 1012.8, perSec: 0, noise: 0.05 } },
    { id: '53b1', name: 'AC Temp.', kind: 2, unit: 'DEGC', gen: { kind: 'ramp', start: 18.4, perSec: 0.002, noise: 0.02 } },
    { id: '53b2', name: 'AC Humidity', kind: 2, unit: 'PERCENT', gen: { kind: 'ramp', start: 62, perSec: 0.01, noise: 0.1 } },
  ];
}

export function makeChamberProfile(over: Partial<ChamberProfile> = {}): ChamberProfile {
  return {
    profile: 'chamber-1.2.0',
    firmware: '1.2.0',
    name: 'Corvane Chamber',
    address: 'D0:3E:11:22:33:44',
    rssi: -64,
    groups: [{ char: '5201', streams: chamberStreams() }],
    overrides: {},
    notifyIntervalMs: 1000,
    seed: 7,
    ...over,
  };
}

/** Chambers at the version-reading variants the link distinguishes. */
export const CHAMBER_PROFILES: Readonly<Record<string, ChamberProfile>> = {
  'chamber-1.2.0': makeChamberProfile(),
  'chamber-noname': makeChamberProfile({ profile: 'chamber-noname', name: null }),
  'chamber-5311': makeChamberProfile({ profile: 'chamber-5311', overrides: { '7000': { kind: 'readError' } } }),
  'chamber-7000-short': makeChamberProfile({ profile: 'chamber-7000-short', overrides: { '7000': { kind: 'short', length: 5 } } }),
  'chamber-nan': makeChamberProfile({
    profile: 'chamber-nan',
    groups: [{ char: '5201', streams: [...chamberStreams().slice(0, 2), { id: '53b2', name: 'AC Humidity', kind: 2, unit: 'PERCENT', gen: { kind: 'nan' } }] }],
  }),
};

export class Chamber extends SimPeripheral {
  private stopTicker: (() => void) | null = null;
  private poweredAt: number;
  private rng: () => number;

  constructor(readonly profile: ChamberProfile, clock: Clock) {
    super(profile.address, clock, profile.overrides);
    if (!parseVersion(profile.firmware)) throw new Error(`chamber profile ${profile.profile}: bad firmware`);
    this.poweredAt = clock.now();
    this.rng = mulberry32(profile.seed);
    this.rebuild();
  }

  protected currentAdvertisement() {
    return { name: this.profile.name, rssi: this.profile.rssi, services: ['00005301-0000-1000-8000-00805f9b34fb'] };
  }

  private value(s: StreamDef): number {
    return generate(s.gen, { elapsedSec: (this.clock.now() - this.poweredAt) / 1000, acquiring: false, mfcSetpoint: 0, random: this.rng });
  }

  readings(): [string, number][] {
    return this.profile.groups.flatMap((g) => g.streams.map((s): [string, number] => [s.id, this.value(s)]));
  }

  protected onConnected(): void {
    this.stopTicker = every(this.clock, this.profile.notifyIntervalMs, () => {
      for (const g of this.profile.groups) this.notify(g.char, encodeGroup(g.streams.map((s) => this.value(s))));
    });
  }

  protected onDisconnected(): void { this.stopTicker?.(); this.stopTicker = null; }

  shutdown(): void { this.onDisconnected(); }

  protected buildHandlers(): CharHandler[] {
    const R = PROP.read, W = PROP.write, WN = PROP.writeWithoutResponse, N = PROP.notify;
    const v = parseVersion(this.profile.firmware)!;
    const pad = new Uint8Array(16);
    pad.set(new Writer().text(this.profile.firmware).done());
    const hs: CharHandler[] = [
      { id: '7000', service: '5301', properties: R, read: () => encodeVersionBlock(1, v) },
      { id: '5311', service: '5301', properties: R, read: () => pad.slice() },
      { id: '5380', service: '5301', properties: W | WN | N, write: () => {} },
      { id: '5381', service: '5301', properties: W | WN | N, write: () => {} },
      { id: '5382', service: '5301', properties: W | WN | N, write: () => {} },
      { id: '5431', service: '5301', properties: W | WN | N, write: () => {} },
    ];
    if (versionGte(this.profile.firmware, '0.5.0')) {
      for (const g of this.profile.groups) {
        const texts = groupDescriptorTexts(g);
        const descriptors: Record<string, DescriptorHandler> = {};
        groupDescriptorIds(g).forEach((id, i) => { descriptors[id] = { read: () => new Writer().text(texts[i]!).done() }; });
        hs.push({ id: g.char, service: '5301', properties: R | N, descriptors, read: () => encodeGroup(g.streams.map((s) => this.value(s))) });
      }
    } else {
      for (const s of this.profile.groups.flatMap((g) => g.streams)) {
        hs.push({
          id: s.id, service: '5301', properties: R | N,
          descriptors: { '5350': { read: () => new Writer().text(describe(s).split('|').slice(1).join('|')).done() } },
          read: () => new Writer().f32(this.value(s)).done(),
        });
      }
    }
    return hs;
  }
}
