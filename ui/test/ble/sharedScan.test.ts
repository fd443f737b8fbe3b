// The Device screen's chamber scan and the eTrex scan run over the host's one scan: each ends by its own time-out,
// or by its own connect, and never ends the other.
import { afterEach, expect, test } from 'vitest';
import { Handheld } from '../../../tools/sim/src/handheld/handheld';
import { advance, Chamber, closeRig, makeChamberProfile, rig } from '../instrument/rig';

const HANDHELD = 'C4:5B:BE:12:03:80';

afterEach(() => closeRig());

type Step = 'eTrex scan' | 'chamber scan' | 'handheld on' | 'chamber on';

test.each<[string, Array<[number, Step]>, { chamber: boolean }]>([
  ['the eTrex scan first: its time-out leaves the chamber scan looking', [
    [0, 'eTrex scan'], [1_000, 'handheld on'], [5_000, 'chamber scan'], [20_000, 'chamber on'],
  ], { chamber: true }],
  ['the chamber scan first: its connect leaves the eTrex scan looking', [
    [0, 'chamber scan'], [20_000, 'eTrex scan'], [25_000, 'chamber on'], [31_000, 'handheld on'],
  ], { chamber: true }],
  ['the chamber scan first: its time-out leaves the eTrex scan looking', [
    [0, 'chamber scan'], [20_000, 'eTrex scan'], [31_000, 'handheld on'],
  ], { chamber: false }],
])('%s; each finds its device', async (_what, steps, expected) => {
  const r = await rig({ instrument: null });
  const etrex = await import('@/lib/etrex/service');
  const handheld = new Handheld(r.clock, { address: HANDHELD, name: 'eTrex 32x' });
  const chamber = new Chamber(makeChamberProfile({}), r.clock);
  const run: Record<Step, () => unknown> = {
    'eTrex scan': () => etrex.scanForEtrex(),
    'chamber scan': () => r.m.chamber.scanForChambers(),
    // Switched on: the host hears it from its next advertisement round.
    'handheld on': () => r.host.peripherals.push(handheld),
    'chamber on': () => r.host.peripherals.push(chamber),
  };
  let now = 0;
  for (const [at, step] of steps) {
    await advance(at - now);
    now = at;
    await run[step]();
  }
  await advance(3_000);
  expect(r.state().gpsScanResults.map((d) => d.id)).toEqual([HANDHELD]);
  expect(chamber.isConnected()).toBe(expected.chamber);
  chamber.shutdown();
});
