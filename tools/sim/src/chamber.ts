// The accumulation-chamber peripheral: service 0x5301 at an address of its own, with pressure, temperature and
// humidity streams.
import { every, type Clock } from './clock.js';
import { Writer, parseVersion, versionGte } from './codec/bytes.js';
import { encodeVersionBlock } from './codec/records.js';
import { PROP } from './gatt/database.js';
import { SimPeripheral, type CharHandler, type DescriptorHandler, type Override } from './gatt/peripheral.js';
import { FirmwarePort } from './firmware/port.js';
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
  /** Largest firmware chunk it reports (0.9.x through 0x5431, from 1.0.0 through action 16), bytes. */
  maxChunk?: number;
  /** How long the restart after a firmware install keeps it off the air, ms. */
  restartDelayMs?: number;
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
  'chamber-0.8.5': makeChamberProfile({ profile: 'chamber-0.8.5', firmware: '0.8.5' }),
  'chamber-0.9.2': makeChamberProfile({ profile: 'chamber-0.9.2', firmware: '0.9.2', maxChunk: 120 }),
  'chamber-1.0.0': makeChamberProfile({ profile: 'chamber-1.0.0', firmware: '1.0.0', maxChunk: 200 }),
  'chamber-nan': makeChamberProfile({
    profile: 'chamber-nan',
    groups: [{ char: '5201', streams: [...chamberStreams().slice(0, 2), { id: '53b2', name: 'AC Humidity', kind: 2, unit: 'PERCENT', gen: { kind: 'nan' } }] }],
  }),
};

export class Chamber extends SimPeripheral {
  /** Firmware receivers: transport A below 1.0.0, B from 1.0.0. */
  readonly firmware = new FirmwarePort({
    clock: this.clock,
    record: this.record,
    notify: (char, value) => this.notify(char, value),
    protocolError: (text) => this.protocolError(text),
    installed: (_target, version) => this.restartInto(version),
  });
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

  shutdown(): void { this.onDisconnected(); this.clock.clearTimeout(this.restartTimer); }

  private restartTimer = 0;

  /** After a good install: the link drops, and the chamber comes back running `version`. */
  private restartInto(version: string): void {
    this.restartTimer = this.clock.setTimeout(() => {
      this.dropLink();
      this.onAir = false;
      this.restartTimer = this.clock.setTimeout(() => {
        this.profile.firmware = version;
        this.rebuild();
        this.onAir = true;
      }, this.profile.restartDelayMs ?? 3000);
    }, 50);
  }

  /** The management characteristic: firmware actions from 1.0.0; the largest chunk on 0.9.x. */
  private managementWrite(b: Uint8Array, withResponse: boolean): string | void {
    const fw = this.profile.firmware;
    const maxChunk = this.profile.maxChunk ?? 200;
    if (versionGte(fw, '1.0.0')) {
      if (!this.firmware.action(b, withResponse, 'chamber', maxChunk)) this.protocolError(`chamber management write of ${b.length} bytes`);
      return;
    }
    if (versionGte(fw, '0.9.0') && b.length === 4 && b[0] === 1 && b[1] === 0 && b[2] === 0 && b[3] === 0) {
      if (withResponse) this.protocolError('chunk-size query written with response');
      queueMicrotask(() => this.notify('5431', new Writer().u32(maxChunk).done()));
      return;
    }
    this.protocolError(`chamber management write of ${b.length} bytes on ${fw}`);
  }

  protected buildHandlers(): CharHandler[] {
    const R = PROP.read, W = PROP.write, WN = PROP.writeWithoutResponse, N = PROP.notify;
    const v = parseVersion(this.profile.firmware)!;
    const pad = new Uint8Array(16);
    pad.set(new Writer().text(this.profile.firmware).done());
    const hs: CharHandler[] = [
      { id: '7000', service: '5301', properties: R, read: () => encodeVersionBlock(1, v) },
      { id: '5311', service: '5301', properties: R, read: () => pad.slice() },
      // From 1.0.0 the firmware goes through 0x5431; the three characteristics stay in the table, unused.
      ...(versionGte(this.profile.firmware, '1.0.0')
        ? ['5380', '5381', '5382'].map((id): CharHandler => ({ id, service: '5301', properties: W | WN | N, write: () => {} }))
        : this.firmware.threeCharacteristics('5301', 'chamber')),
      { id: '5431', service: '5301', properties: W | WN | N, write: (b, wr) => this.managementWrite(b, wr) },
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
