// The test peers' instrument and chamber models on the BlueZ-compatible service, run as a child of the end-to-end
// tests (with tools/sim's tsx). It reads JSON-line requests on standard input and answers each on standard output:
//   {"id": 1, "op": "attach", "instrument": "tarn-0.9.0", "chamber": "chamber-1.2.0", "co2PerSec": 5}
//     → fresh models on the service, as paired devices (known without a scan) unless "paired" is false;
//     answers their addresses;
//   {"id": 2, "op": "detach"} → the devices leave the service; answers what went wrong meanwhile (protocol
//     errors the models recorded, and errors between the models and the service), [] when nothing did;
//   {"id": 3, "op": "problems"} → the same without detaching;
//   {"id": 4, "op": "config"} → the configuration the instrument keeps (its committed values);
//   {"id": 5, "op": "glo", "address": "00:1A:7D:DA:71:01", "knobs": {...}} → a GLO receiver (paired, serial port)
//     that streams its sentences while the host holds the link open; detached with the others.
//   {"id": 6, "op": "handheld", "address": "C4:5B:BE:12:03:80", "name": "eTrex SE", "points": 20000, "knobs": {...}}
//     → a fresh handheld (tools/sim's model, replacing one at that address) on the service, not paired, pairing by
//     passkey; optional keys pointsPerPage, tracks, activePoints, routes, capabilities, collections, activities,
//     handle, codes, missingPartner (the model's options); answers {address};
//   {"id": 8, "op": "traffic", "char": "5201"} → {mode, notified, read} of the instrument: its sensor mode now, and
//     how many notifications it sent and reads it answered on that characteristic since it was attached;
//   {"id": 7, "op": "handheld-state"} → {stored, points, errors, syncs} of the last handheld: what the last upload
//     left on it, the track points it serves ([{lat, lon, ele, tMs}]), what the host got wrong, and the start-sync
//     requests it read ([{syncType, capabilities, descriptors, client, flow}]); detached with the others.
//   {"id": 8, "op": "firmware-image", "name": "tarn", "version": "0.9.1", "size": 262144} → the base64 of an image
//     the models accept as that firmware;
//   {"id": 9, "op": "firmware"} → per attached model ("instrument", "chamber"): its running firmware, the installs
//     it was asked for, and its firmware characteristics' traffic ([{t, kind, char, first}]: wall ms, "write" or
//     "notify", the 16-bit id, the first byte).
// The end of standard input detaches everything and ends the process.
import { createInterface } from 'node:readline';
import { BluezPeripheral } from '../../../tools/sim/src/adapters/bluez.js';
import { CHAMBER_PROFILES, Chamber } from '../../../tools/sim/src/chamber.js';
import { makeFirmwareImage } from '../../../tools/sim/src/firmware/image.js';
import { SystemClock } from '../../../tools/sim/src/clock.js';
import { GloReceiver, type GloKnobs } from '../../../tools/sim/src/glo/glo.js';
import { Handheld, type HandheldOptions } from '../../../tools/sim/src/handheld/handheld.js';
import { Instrument } from '../../../tools/sim/src/instrument/instrument.js';
import { namedProfile, type InstrumentProfile } from '../../../tools/sim/src/instrument/profile.js';

type HandheldRequest = Pick<HandheldOptions, 'name' | 'points' | 'pointsPerPage' | 'tracks' | 'activePoints' | 'routes'
  | 'capabilities' | 'collections' | 'activities' | 'handle' | 'codes' | 'missingPartner'>;

interface Request extends HandheldRequest {
  id: number;
  op: 'attach' | 'detach' | 'problems' | 'config' | 'glo' | 'handheld' | 'handheld-state' | 'traffic' | 'firmware-image' | 'firmware';
  address?: string;
  char?: string;
  knobs?: Record<string, unknown>;
  instrument?: string;
  chamber?: string;
  /** The CO₂ stream's rise, ppm/s (the profile's own when absent). */
  co2PerSec?: number;
  /** Fields of the instrument profile to replace (a fixed-mode cycle period, a sampling interval, its config). */
  profile?: Partial<Pick<InstrumentProfile, 'cyclePeriodSec' | 'liveIntervalMs' | 'config'>>;
  paired?: boolean;
  version?: string;
  size?: number;
}

const CO2_STREAM = '53a4';
const control = process.argv[2];
if (!control) {
  console.error('usage: bluez-peers.ts CONTROL_SOCKET');
  process.exit(2);
}

const clock = new SystemClock();
let attached: { peer: BluezPeripheral; model: Instrument | Chamber }[] = [];
let receivers: GloReceiver[] = [];
let handhelds: { peer: BluezPeripheral; model: Handheld }[] = [];

function withCo2Ramp(profile: InstrumentProfile, perSec: number): InstrumentProfile {
  const groups = profile.groups.map((g) => ({
    ...g,
    streams: g.streams.map((s) => (s.id === CO2_STREAM && s.gen.kind === 'ramp' ? { ...s, gen: { ...s.gen, perSec } } : s)),
  }));
  if (!groups.some((g) => g.streams.some((s) => s.id === CO2_STREAM))) throw new Error(`profile ${profile.profile} has no CO₂ stream`);
  return { ...profile, groups };
}

function problems(): string[] {
  return [
    ...attached.flatMap(({ peer, model }) => [
      ...model.record.protocolErrors().map((e) => `${peer.peripheral.address} protocol: ${e}`),
      ...peer.errors.map((e) => `${peer.peripheral.address} service: ${e}`),
    ]),
    ...receivers.flatMap((r) => r.errors.map((e) => `${r.address} service: ${e}`)),
    ...handhelds.flatMap(({ peer, model }) => [
      ...model.errors.map((e) => `${model.address} protocol: ${e}`),
      ...peer.errors.map((e) => `${model.address} service: ${e}`),
    ]),
  ];
}

async function detach(): Promise<string[]> {
  for (const { peer, model } of attached) {
    await peer.close();
    model.shutdown();
  }
  for (const r of receivers) await r.close();
  for (const { peer } of handhelds) await peer.close();
  const found = problems();
  attached = [];
  receivers = [];
  handhelds = [];
  return found;
}

async function attach(req: Request): Promise<Record<string, string>> {
  if (attached.length) throw new Error('already attached; detach first');
  const out: Record<string, string> = {};
  const options = { paired: req.paired ?? true };
  if (req.instrument) {
    let profile = namedProfile(req.instrument, req.profile ?? {});
    if (req.co2PerSec !== undefined) profile = withCo2Ramp(profile, req.co2PerSec);
    const model = new Instrument(profile, clock);
    attached.push({ peer: await BluezPeripheral.attach(control!, model, options), model });
    out.instrument = model.address;
  }
  if (req.chamber) {
    const profile = CHAMBER_PROFILES[req.chamber];
    if (!profile) throw new Error(`no chamber profile ${req.chamber}`);
    const model = new Chamber(profile, clock);
    attached.push({ peer: await BluezPeripheral.attach(control!, model, options), model });
    out.chamber = model.address;
  }
  return out;
}

async function handheld(req: Request): Promise<{ address: string }> {
  const { id: _id, op: _op, knobs, address, ...options } = req;
  const model = new Handheld(clock, { ...options, address: address ?? 'C4:5B:BE:12:03:80', knobs: knobs as HandheldOptions['knobs'] });
  const old = handhelds.findIndex((h) => h.model.address === model.address);
  if (old >= 0) {
    await handhelds[old]!.peer.close();
    handhelds.splice(old, 1);
  }
  handhelds.push({ peer: await BluezPeripheral.attach(control!, model, { paired: false, pairing: 'passkey' }), model });
  return { address: model.address };
}

function handheldState(): unknown {
  const last = handhelds.at(-1)?.model;
  if (!last) throw new Error('no handheld attached');
  return { stored: last.stored, points: last.points(), errors: last.errors, syncs: last.syncs };
}

/** The firmware characteristics: transport A's three and the management one of transport B. */
const FIRMWARE_CHARS = new Set(['5380', '5381', '5382', '5431']);

function firmwareState(): Record<string, unknown> {
  const out: Record<string, unknown> = {};
  for (const { model } of attached) {
    out[model instanceof Instrument ? 'instrument' : 'chamber'] = {
      fw: model instanceof Instrument ? model.fw : model.profile.firmware,
      installs: model.firmware.installs,
      traffic: model.record.entries
        .filter((e) => (e.kind === 'write' || e.kind === 'notify') && FIRMWARE_CHARS.has(e.char ?? ''))
        .map((e) => ({ t: e.t, kind: e.kind, char: e.char, first: e.bytes?.[0] ?? -1 })),
    };
  }
  return out;
}

async function handle(req: Request): Promise<unknown> {
  switch (req.op) {
    case 'attach': return attach(req);
    case 'detach': return detach();
    case 'problems': return problems();
    case 'config': {
      const ins = attached.find((a) => a.model instanceof Instrument)?.model as Instrument | undefined;
      if (!ins) throw new Error('no instrument attached');
      return ins.committed;
    }
    case 'glo': {
      if (!req.address) throw new Error('glo needs an address');
      receivers.push(await GloReceiver.attach(control!, req.address, (req.knobs ?? {}) as Partial<GloKnobs>));
      return req.address;
    }
    case 'traffic': {
      const ins = attached.find((a) => a.model instanceof Instrument)?.model as Instrument | undefined;
      if (!ins) throw new Error('no instrument attached');
      const char = req.char ?? '5201';
      const notified = ins.record.entries.filter((e) => e.kind === 'notify' && e.char === char).length;
      return { mode: ins.mode, notified, read: ins.record.reads(char).length };
    }
    case 'handheld': return handheld(req);
    case 'handheld-state': return handheldState();
    case 'firmware-image': {
      if (!req.name || !req.version || !req.size) throw new Error('firmware-image needs name, version and size');
      return Buffer.from(makeFirmwareImage(req.name, req.version, req.size)).toString('base64');
    }
    case 'firmware': return firmwareState();
    default: throw new Error(`unknown op ${String((req as { op: unknown }).op)}`);
  }
}

// One request at a time, in order of arrival.
let queue: Promise<void> = Promise.resolve();
const lines = createInterface({ input: process.stdin });
lines.on('line', (line) => {
  if (!line.trim()) return;
  queue = queue.then(async () => {
    let req: Request | undefined;
    try {
      req = JSON.parse(line) as Request;
      process.stdout.write(`${JSON.stringify({ id: req.id, ok: true, result: await handle(req) })}\n`);
    } catch (e) {
      process.stdout.write(`${JSON.stringify({ id: req?.id ?? null, ok: false, error: (e as Error).message })}\n`);
    }
  });
});
lines.on('close', () => {
  void queue.then(detach).finally(() => process.exit(0));
});
