// A recorded track brought in on the Device screen: a GPX walk turned into FIT by gpsbabel, imported through the
// GPS card, applied to the saved acquisitions by their times, and the result in the database image and the Archive.
import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import { mkdtemp, readFile, rm, writeFile } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { describe, it } from 'node:test';
import { promisify } from 'node:util';
import { connectByHost } from '../src/app.js';
import { queryPageDb } from '../src/db-image.js';
import { useBrowser } from '../src/fixture.js';
import { campaignBackup, importBackup } from '../src/maps.js';
import { peerProfile, startNetworkPeer } from '../src/peer.js';

const fx = useBrowser();
const run = promisify(execFile);

/** Acquisitions of the seed backup are 10 min apart from here. */
const FIRST_ACQUISITION = Date.UTC(2026, 2, 5, 8, 0, 0);

/** A walk from one minute before the first acquisition to two minutes after the second, a point every 5 s. */
async function fitWalk(): Promise<{ bytes: Buffer; points: number }> {
  const points = [];
  for (let t = FIRST_ACQUISITION - 60_000; t <= FIRST_ACQUISITION + 720_000; t += 5000) {
    const k = (t - FIRST_ACQUISITION) / 5000;
    points.push(`<trkpt lat="${(45.1 + k * 1e-5).toFixed(7)}" lon="${(9.2 + k * 1e-5).toFixed(7)}"><ele>${(120 + k / 10).toFixed(1)}</ele><time>${new Date(t).toISOString()}</time></trkpt>`);
  }
  const dir = await mkdtemp(join(tmpdir(), 'sluice-walk-'));
  try {
    await writeFile(join(dir, 'walk.gpx'), `<?xml version="1.0"?><gpx version="1.1" creator="test"><trk><trkseg>${points.join('\n')}</trkseg></trk></gpx>`);
    await run('gpsbabel', ['-t', '-i', 'gpx', '-f', join(dir, 'walk.gpx'), '-o', 'garmin_fit', '-F', join(dir, 'walk.fit')], { timeout: 20_000 });
    return { bytes: await readFile(join(dir, 'walk.fit')), points: points.length };
  } finally {
    await rm(dir, { recursive: true, force: true });
  }
}

describe('a track file on the Device screen', () => {
  it('a FIT walk imported and applied: two acquisitions geotagged, the third outside the track', { timeout: 90_000 }, async () => {
    const walk = await fitWalk();
    const peer = await startNetworkPeer(peerProfile());
    try {
      const { page } = await fx.open();
      await importBackup(page, campaignBackup([{ id: 'c-walk', name: 'Walk', centerLat: 45.1, centerLon: 9.2 }], 3));
      await connectByHost(page, peer.host);
      await page.waitForURL('**/device');

      // The Device screen's first-visit tour is not what this test is about.
      await page.getByRole('button', { name: 'Skip', exact: true }).click();
      const importButton = page.getByRole('button', { name: 'Import track (GPX/FIT)' });
      const chooser = page.waitForEvent('filechooser');
      await importButton.click();
      await (await chooser).setFiles({ name: 'walk.fit', mimeType: 'application/octet-stream', buffer: walk.bytes });
      await page.getByText(`Imported ${walk.points} track points`).waitFor();
      await page.getByRole('button', { name: 'Apply track to acquisitions' }).click();
      await page.getByText('Updated 2 · 1 outside track').waitFor();

      const rows = await queryPageDb<{ timestamp: number; etrex_fix: string | null; latitude: number }>(
        page,
        'SELECT timestamp, etrex_fix, latitude FROM acquisitions ORDER BY timestamp',
      );
      assert.deepEqual(rows.map((r) => (r.etrex_fix === null ? null : (JSON.parse(r.etrex_fix) as { source: string }).source)), ['interp', 'interp', null]);
      // The first acquisition lies on the walk's 13th point (one minute in): its position is that point's.
      assert.ok(Math.abs(rows[0]!.latitude - 45.1) < 1e-6, `latitude ${rows[0]!.latitude}`);

      await page.getByTestId('bottom-bar').getByText('Archive', { exact: true }).click();
      await page.waitForURL('**/archive');
      await page.getByText('3 saved').waitFor();
      assert.equal(await page.getByText('eTrex', { exact: true }).count(), 2);
    } finally {
      await peer.close();
    }
  });
});
