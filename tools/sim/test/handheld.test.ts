import { describe, expect, it } from 'vitest';
import { ManualClock } from '../src/clock.js';
import { MSG } from '../src/handheld/gfdi.js';
import { Handheld, type HandheldOptions } from '../src/handheld/handheld.js';
import { DownloadFlow, START_SYNC, ScriptedHost } from './handheld-host.js';

const DOWNLOAD_FULL = START_SYNC.downloadFull;

async function download(opts: HandheldOptions = {}) {
  const clock = new ManualClock();
  const hh = new Handheld(clock, opts);
  const flow = new DownloadFlow();
  const host = new ScriptedHost(hh, clock, flow);
  await host.run(DOWNLOAD_FULL);
  return { hh, flow, host, clock };
}

describe('handheld track download', () => {
  it('registers, announces itself and serves every point of its lines', async () => {
    const { hh, flow, host } = await download({ points: 1234, pointsPerPage: 100 });
    expect(host.handle).toBe(33);
    expect(host.received.filter((m) => m.type === MSG.DEVICE_INFORMATION)).toHaveLength(1);
    expect(host.received.filter((m) => m.type === MSG.CONFIGURATION)).toHaveLength(1);
    expect(flow.done).toBe(true);
    expect(flow.points).toHaveLength(1234);
    expect(flow.points).toEqual(hh.points());
    expect(new Set(flow.points.map((p) => `${p.lat},${p.lon}`)).size).toBe(1234);
    expect(hh.syncs).toEqual([{ syncType: 1, capabilities: 2, descriptors: [], client: 'Sluice eTrex GPS', flow: 'download' }]);
    expect(hh.errors).toEqual([]);
    expect(hh.pendingAcks()).toEqual([]);
  });
});
