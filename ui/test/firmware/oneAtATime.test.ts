// A firmware update started while another runs starts nothing on the device and changes nothing of the first.
import { afterEach, describe, expect, it } from 'vitest';
import { makeFirmwareImage } from '../../../tools/sim/src/index';
import { finish } from '../devicecfg/helpers';
import { advance, closeRig, namedProfile, rig, settle } from '../instrument/rig';

afterEach(() => closeRig());

describe('one firmware update at a time', () => {
  it.each([
    ['the instrument', 'tarn', '5380'],
    ['the chamber', 'chamber', '5380'],
  ] as const)('a second start on %s while the first runs: refused at once, the first ends done', async (_label, target, startChar) => {
    const r = await rig({ instrument: target === 'tarn' ? namedProfile('tarn-0.9.0') : null, chambers: target === 'chamber' ? [{ firmware: '0.9.2' }] : [] });
    const fw = await import('@/lib/firmware');
    const peer = target === 'tarn' ? r.ins! : r.chambers[0]!;
    if (target === 'tarn') await finish(r.m.ble.connectBleDevice(peer.address, 'TARN-0042', -58));
    else await finish(r.m.chamber.connectChamber(peer.address, 'Chamber', -60));
    const update = target === 'tarn' ? fw.updateTarnFirmware : fw.updateChamberFirmware;

    const newVersion = target === 'tarn' ? '0.9.1' : '1.1.0';
    const first = update(makeFirmwareImage(target, newVersion, 3000));
    const second = update(makeFirmwareImage(target, target === 'tarn' ? '0.9.2' : '1.2.0', 3000));
    // Refused before any wait of its own: the first's progress is untouched, and for the chamber its streaming
    // stays paused under the first update.
    let secondOutcome: boolean | 'pending' = 'pending';
    void second.then((ok) => (secondOutcome = ok));
    await settle(5);
    expect(secondOutcome).toBe(false);
    expect(r.state().fwUpdate).toEqual({ phase: 'uploading', progress: 0, error: null });
    if (target === 'chamber') expect(peer.notifying('5201')).toBe(false);

    expect(await finish(first, 200_000, 50)).toBe(true);
    expect(r.state().fwUpdate).toEqual({ phase: 'done', progress: 1, error: null });
    expect(peer.firmware.installs.map((i) => [i.version, i.ok])).toEqual([[newVersion, true]]);
    expect(peer.record.of('write').filter((w) => w.char === startChar)).toHaveLength(1);
    expect(peer.record.protocolErrors()).toEqual([]);

    // Once it has ended and the device is back on its new firmware, the next update may start.
    const installed = () => (target === 'tarn' ? r.state().instrument?.fwVersion : r.state().chamberFwVersion);
    for (let t = 0; t < 60_000 && installed() !== newVersion; t += 500) await advance(500);
    expect(installed()).toBe(newVersion);
    peer.firmware.knobs.refuseStart = true;
    expect(await finish(update(makeFirmwareImage(target, '2.0.0', 500)), 200_000, 50)).toBe(false);
    // It reached the device, which refused its start.
    expect(r.state().fwUpdate).toMatchObject({ phase: 'error', error: 'start' });
  });
});
