// The interface's own GFDI session (connection, file service, track sync) against the handheld of tools/sim, a
// peer written apart from it, behind the in-process host on fake timers: what the interface reads back must be
// what the handheld holds, and the handheld must find nothing wrong in what the interface sent.
import { afterEach, describe, expect, test, vi } from 'vitest';
import { FakeHost } from '../../../tools/sim/src/adapters/host';
import { SystemClock } from '../../../tools/sim/src/clock';
import { Handheld, type HandheldOptions } from '../../../tools/sim/src/handheld/handheld';
import { UNIT } from '../../../tools/sim/src/handheld/points';

const ADDRESS = 'C4:5B:BE:12:03:90';
let close: (() => void) | null = null;

async function rig(options: HandheldOptions) {
  vi.useFakeTimers({ now: Date.UTC(2024, 4, 1, 8), toFake: ['setTimeout', 'clearTimeout', 'setInterval', 'clearInterval', 'Date', 'performance'] });
  localStorage.clear();
  const clock = new SystemClock();
  const handheld = new Handheld(clock, { address: ADDRESS, ...options });
  const host = new FakeHost([handheld], clock);
  host.handle('ble_bond_state', () => true);
  host.handle('ble_pair', () => null);
  window.__SLUICE_INTERNALS__ = host.internals();
  close = () => {
    host.close();
    vi.clearAllTimers();
    vi.useRealTimers();
    delete window.__SLUICE_INTERNALS__;
  };
  vi.resetModules();
  const service = await import('@/lib/etrex/service');
  const { useStore } = await import('@/lib/store');
  return { handheld, service, state: () => useStore.getState() };
}

/** Runs `work` while moving the fake time on in steps, up to a bound. */
async function finish<T>(work: Promise<T>, boundMs = 120_000): Promise<T> {
  let done = false;
  const result = work.finally(() => void (done = true));
  for (let t = 0; t < boundMs && !done; t += 50) await vi.advanceTimersByTimeAsync(50);
  expect(done, 'the session ended within its bound').toBe(true);
  return result;
}

afterEach(() => {
  close?.();
  close = null;
});

describe('the interface against the handheld test peer', () => {
  test.each([
    ['one page', 150],
    ['many pages', 1_234],
  ])('a handheld without activities is synchronised whole (%s): exactly its points, nothing wrong', async (_name, count) => {
    const { handheld, service, state } = await rig({ name: 'eTrex 32x', points: count, activities: 0 });
    const track = await finish(service.downloadEtrexLatestTrack({ id: ADDRESS, name: 'eTrex 32x', rssi: null }));
    expect(track).toEqual(handheld.points());
    expect(state().gpsTrack).toEqual(handheld.points());
    expect(handheld.errors).toEqual([]);
    expect(handheld.syncs.map((s) => [s.flow, s.syncType])).toEqual([['download', 1]]);
  });

  test('a handheld with activities gives the newest one read from its FIT file', async () => {
    const { handheld, service } = await rig({ name: 'eTrex 32x', points: 600, activities: 2 });
    const track = (await finish(service.downloadEtrexLatestTrack({ id: ADDRESS, name: 'eTrex 32x', rssi: null })))!;
    const newest = handheld.points().slice(300);
    expect(track.map((p) => p.tMs)).toEqual(newest.map((p) => p.tMs));
    track.forEach((p, i) => {
      expect(Math.abs(p.lat - newest[i]!.lat)).toBeLessThan(UNIT);
      expect(Math.abs(p.lon - newest[i]!.lon)).toBeLessThan(UNIT);
      expect(Math.abs(p.ele! - newest[i]!.ele!)).toBeLessThanOrEqual(0.2);
    });
    expect(handheld.errors).toEqual([]);
  });

  test('the diagnostic reads the manifest and the directory and remembers the handheld', async () => {
    const { handheld, service, state } = await rig({ name: 'GPSMAP 66s', points: 50, activities: 1 });
    expect(await finish(service.runEtrexDiagnostic({ id: ADDRESS, name: 'GPSMAP 66s', rssi: null }))).toBe(true);
    const log = state().gpsLog.join('\n');
    expect(log).toMatch(/manifest OK: .+ \(sw .+, \d+B\)/);
    expect(log).toContain('1 activities');
    expect(state().gpsSavedDevice?.id).toBe(ADDRESS);
    expect(handheld.errors).toEqual([]);
  });

  test('a second full sync after the first becomes incremental and adds nothing twice', async () => {
    const { handheld, service, state } = await rig({ name: 'eTrex 32x', points: 300, activities: 0 });
    const entry = { id: ADDRESS, name: 'eTrex 32x', rssi: null };
    await finish(service.downloadEtrexLatestTrack(entry));
    await finish(service.downloadEtrexLatestTrack(entry));
    expect(handheld.syncs.map((s) => s.syncType)).toEqual([1, 2]);
    expect(state().gpsTrack).toEqual(handheld.points());
    expect(handheld.errors).toEqual([]);
  });
});
