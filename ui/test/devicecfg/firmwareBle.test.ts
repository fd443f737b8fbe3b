// Firmware updates over Bluetooth LE against the peers behind the in-process host: chunk sizes per firmware,
// the install on every transport, refusals, and a board install confirmed by its new version.
import { afterEach, describe, expect, it } from 'vitest';
import { BOARD, makeFirmwareImage } from '../../../tools/sim/src/index';
import { finish } from './helpers';
import { advance, closeRig, namedProfile, rig, type ChamberProfile } from '../instrument/rig';

afterEach(() => closeRig());


async function connected(profile: ReturnType<typeof namedProfile> | null, chamber?: Partial<ChamberProfile>) {
  const r = await rig({ instrument: profile, chambers: chamber ? [chamber] : [] });
  if (r.ins) await finish(r.m.ble.connectBleDevice(r.ins.address, r.ins.profile.name ?? 'x', -58));
  const fw = await import('@/lib/firmware');
  const boards = await import('@/lib/instrument/boards');
  const keepAwake = await import('@/lib/instrument/keepAwake');
  return { ...r, fw, boards, keepAwake };
}

describe('chunk sizes', () => {
  it.each([
    // profile, transport, chunk size
    ['tarn-0.8.9', 'A', 16],
    ['tarn-0.9.0', 'A', 234],
    ['tarn-0.9.0', 'C', 186],
    ['tarn-0.7.0', 'C', 12],
  ])('%s over %s: %d bytes', async (profile, transport, size) => {
    const r = await connected(namedProfile(profile));
    const id = r.ins!.address;
    const fwv = r.ins!.fw;
    const t = await finish(transport === 'A' ? r.fw.bleTarnFwTransport(id, fwv) : r.fw.bleVexelFwTransport(id, BOARD.Soil, fwv));
    expect(t.chunkSize).toBe(size);
    t.close();
    expect(r.ins!.record.protocolErrors()).toEqual([]);
  });
});

describe('installs', () => {
  it('the instrument over A: every chunk, the install, back on the new version', async () => {
    const r = await connected(namedProfile('tarn-0.9.0'));
    const image = makeFirmwareImage('tarn', '0.9.1', 5000);
    expect(await finish(r.fw.updateTarnFirmware(image), 200_000, 50)).toBe(true);
    expect(r.state().fwUpdate).toEqual({ phase: 'done', progress: 1, error: null });
    expect(r.ins!.firmware.installs).toEqual([
      { transport: 'A', target: 'tarn', version: '0.9.1', chunks: 22, bytes: 5000, ok: true, reason: undefined },
    ]);
    const writes = r.ins!.record.of('write').filter((w) => ['5380', '5381', '5382'].includes(w.char!));
    expect(writes.map((w) => [w.char, w.withResponse])).toEqual([
      ['5380', true],
      ...Array.from({ length: 22 }, () => ['5381', false]),
      ['5382', false],
    ]);
    expect(r.keepAwake.isKeepAwakeActive('sluice-fw-update')).toBe(false);
    await advance(4000);
    expect(r.ins!.fw).toBe('0.9.1');
    expect(r.ins!.record.protocolErrors()).toEqual([]);
  });

  it.each([
    ['the Cuvelo over B', 'cuvelo-0.9.0', 'cuvelo', 'B'],
  ])('%s', async (_name, profile, target, transport) => {
    const r = await connected(namedProfile(profile));
    expect(await finish(r.fw.updateCuveloFirmware(makeFirmwareImage(target, '0.9.5', 3000)), 200_000, 50)).toBe(true);
    expect(r.ins!.firmware.installs.map((i) => [i.transport, i.target, i.version, i.ok])).toEqual([[transport, target, '0.9.5', true]]);
    expect(r.ins!.record.protocolErrors()).toEqual([]);
  });

  it.each([
    // chamber firmware, transport
    ['0.8.5', 'A'],
    ['0.9.2', 'A'],
    ['1.0.0', 'B'],
  ])('the chamber on %s over %s, its streaming paused meanwhile', async (version, transport) => {
    const r = await connected(null, { firmware: version, maxChunk: 120 });
    const chamber = r.chambers[0]!;
    await finish(r.m.chamber.connectChamber(chamber.address, 'Chamber', -60));
    expect(r.state().chamberFwVersion).toBe(version);
    const done = r.fw.updateChamberFirmware(makeFirmwareImage('chamber', '1.1.0', 2000));
    expect(await finish(done)).toBe(true);
    expect(chamber.firmware.installs.map((i) => [i.transport, i.version, i.ok])).toEqual([[transport, '1.1.0', true]]);
    const chunkLengths = chamber.record.of('write').filter((w) => w.char === (transport === 'A' ? '5381' : '5431')).map((w) => w.bytes!.length);
    // 0.8.5 takes the MTU-based 16 bytes; 0.9.2 and 1.0.0 report 120.
    expect(Math.max(...chunkLengths) - 8).toBe(version === '0.8.5' ? 16 : 120);
    expect(chamber.record.protocolErrors()).toEqual([]);
  });

  it('a board over C whose install is not acknowledged: done once it reports its new version', async () => {
    const r = await connected(namedProfile('tarn-0.9.0', { boards: [{ type: BOARD.Soil, version: '0.6.0' }] }));
    await finish(r.boards.refreshDetectedVexels());
    r.ins!.firmware.knobs.withholdInstallAck = true;
    r.ins!.boardUpdateDelayMs = 30_000;
    const update = r.fw.updateVexelFirmware(BOARD.Soil, makeFirmwareImage('vexel-soil', '0.6.1', 1500));
    expect(await finish(update, 200_000, 50)).toBe(true);
    expect(r.state().fwUpdate.phase).toBe('done');
    expect(r.ins!.firmware.installs.map((i) => [i.transport, i.target, i.version, i.ok])).toEqual([['C', 'vexel-soil', '0.6.1', true]]);
    // The refresh asks every board type in turn; the absent ones each take their 4 s.
    await finish(new Promise((res) => setTimeout(res, 40_000)), 60_000, 50);
    expect(r.state().detectedVexels).toEqual([{ type: 4, version: '0.6.1' }]);
    expect(r.ins!.record.protocolErrors()).toEqual([]);
  });

  it.each([
    // what the board reads while the install is unproved
    ['its old version', '0.6.0'],
    ['no version (0.0.0)', '0.0.0'],
  ])('a board that reports %s ends in error at "install" after 120 s', async (_what, reads) => {
    const r = await connected(namedProfile('tarn-0.9.0', { boards: [{ type: BOARD.Soil, version: '0.6.0' }] }));
    await finish(r.boards.refreshDetectedVexels());
    r.ins!.firmware.knobs.withholdInstallAck = true;
    r.ins!.boardUpdateDelayMs = 10_000_000;
    r.ins!.profile.boards.find((b) => b.type === BOARD.Soil)!.version = reads;
    const started = Date.now();
    expect(await finish(r.fw.updateVexelFirmware(BOARD.Soil, makeFirmwareImage('vexel-soil', '0.6.1', 1500)), 400_000, 50)).toBe(false);
    expect(r.state().fwUpdate).toMatchObject({ phase: 'error', error: 'install' });
    // The 60 s install wait, then the 120 s of version asks.
    expect(Date.now() - started).toBeGreaterThanOrEqual(180_000);
  });

  it("A's install waits 60 s for its acknowledgement before it counts as failed", async () => {
    const r = await connected(namedProfile('tarn-0.9.0'));
    const t = await finish(r.fw.bleTarnFwTransport(r.ins!.address, r.ins!.fw));
    const image = makeFirmwareImage('tarn', '0.9.1', 100);
    expect(await finish(t.start(image.length, 1))).toBe(true);
    expect(await finish(t.sendChunk(1, image))).toBe(true);
    // A CRC that does not match: the instrument refuses the install and says nothing.
    let outcome: boolean | 'pending' = 'pending';
    void t.install(1, (r.fw.crc32(image) + 1) >>> 0).then((ok) => (outcome = ok));
    await advance(59_800);
    expect(outcome).toBe('pending');
    await advance(400);
    expect(outcome).toBe(false);
    t.close();
  });
});

describe('refusals', () => {
  it.each([
    // knob, stage
    [{ refuseStart: true }, 'start'],
    [{ dropChunkAck: 3 }, 'chunk'],
  ])('%j ends in error at %s; monitors gone, keep-awake released', async (knobs, stage) => {
    const r = await connected(namedProfile('tarn-0.9.0'));
    r.ins!.firmware.knobs = knobs;
    expect(await finish(r.fw.updateTarnFirmware(makeFirmwareImage('tarn', '0.9.1', 3000)), 200_000, 50)).toBe(false);
    expect(r.state().fwUpdate).toMatchObject({ phase: 'error', error: stage });
    expect(['5380', '5381', '5382'].map((c) => r.ins!.notifying(c))).toEqual([false, false, false]);
    expect(r.keepAwake.isKeepAwakeActive('sluice-fw-update')).toBe(false);
  });

  it('an image of another firmware is refused at install by the peer', async () => {
    const r = await connected(namedProfile('tarn-0.9.0'));
    expect(await finish(r.fw.updateTarnFirmware(makeFirmwareImage('cuvelo', '0.9.1', 1000)), 200_000, 50)).toBe(false);
    expect(r.state().fwUpdate).toMatchObject({ phase: 'error', error: 'install' });
    expect(r.ins!.firmware.installs[0]).toMatchObject({ ok: false, reason: 'an image of cuvelo for tarn' });
  });

  it('a chamber update that fails resumes the chamber streaming', async () => {
    const r = await connected(null, { firmware: '1.0.0' });
    const chamber = r.chambers[0]!;
    await finish(r.m.chamber.connectChamber(chamber.address, 'Chamber', -60));
    chamber.firmware.knobs.refuseStart = true;
    expect(await finish(r.fw.updateChamberFirmware(makeFirmwareImage('chamber', '1.1.0', 500)), 200_000, 50)).toBe(false);
    expect(r.state().fwUpdate.error).toBe('start');
    expect(chamber.notifying('5201')).toBe(true);
  });

  it('no instrument: the transport cannot be built', async () => {
    const r = await connected(null);
    expect(await r.fw.updateTarnFirmware(new Uint8Array(10))).toBe(false);
    expect(r.state().fwUpdate).toEqual({ phase: 'error', progress: 0, error: 'transport' });
  });
});
