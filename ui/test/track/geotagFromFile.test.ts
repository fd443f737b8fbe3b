import { describe, expect, test } from 'vitest';
import { getAcquisition, listAcquisitions, reconcileAcquisitionsWithTrack, saveAcquisition } from '@/lib/db';
import { buildBackupFile, importBackupBytes } from '@/lib/export/backup';
import { correlateFix, parseTrackBytes } from '@/lib/track';
import { acquisition, freshStorage } from '../db/helpers';
import { FitWriter, RECORD_FIELDS, UINT32, semicircles } from './fitWriter';

const T0 = Date.UTC(2024, 4, 1, 8, 0, 10);
/** A track through the acquisition's start, the point at that very moment placed at latitude 91.5. */
const TRACK = [
  { s: -10, lat: 45.0, lon: 7.0, ele: 100 },
  { s: 0, lat: 91.5, lon: 7.1, ele: 300 },
  { s: 10, lat: 45.2, lon: 7.2, ele: 120 },
];
const iso = (s: number) => new Date(T0 + s * 1000).toISOString();

const gpxFile = () =>
  new TextEncoder().encode(
    `<?xml version="1.0"?><gpx version="1.1"><trk><trkseg>${TRACK.map(
      (p) => `<trkpt lat="${p.lat}" lon="${p.lon}"><ele>${p.ele}</ele><time>${iso(p.s)}</time></trkpt>`,
    ).join('')}</trkseg></trk></gpx>`,
  );

const FIT_EPOCH_S = 631065600;
const fitFile = () => {
  const writer = new FitWriter().define(0, 20, [...RECORD_FIELDS, { number: 78, size: 4, baseType: UINT32 }]);
  for (const p of TRACK) writer.data(0, [T0 / 1000 - FIT_EPOCH_S + p.s, semicircles(p.lat), semicircles(p.lon), (p.ele + 500) * 5]);
  return writer.bytes();
};

describe('geotagging from a track file whose point at the moment is no real place', () => {
  test.each([
    ['a GPX file', gpxFile],
    ['a FIT file', fitFile],
  ])('%s: the real points around it place the acquisition, and its record exports', async (_name, file) => {
    freshStorage();
    const id = await saveAcquisition(acquisition({ timestamp: T0, latitude: 0, longitude: 0, elevation: 0 }));
    const picked = parseTrackBytes(file());
    expect(picked.ok).toBe(true);
    const track = picked.ok ? picked.points : [];

    expect(await reconcileAcquisitionsWithTrack(track, undefined, undefined, correlateFix)).toEqual({ matched: 1, skipped: 0 });
    const { id: _id, ...stored } = (await getAcquisition(id))!;
    expect(stored.latitude).toBeCloseTo(45.1, 6);
    expect(stored.longitude).toBeCloseTo(7.1, 6);
    expect(stored.elevation).toBeCloseTo(110, 6);
    expect(stored.etrexFix).toMatchObject({ source: 'interp', gapMs: 10_000 });
    expect(stored.etrexFix!.lat).toBe(stored.latitude);

    const backup = new Uint8Array(await (await buildBackupFile([id])).arrayBuffer());
    freshStorage();
    expect(await importBackupBytes(backup)).toEqual({ acquisitions: 1, campaigns: 0 });
    const [back] = await listAcquisitions();
    const { id: _backId, ...restored } = (await getAcquisition(back!.id))!;
    expect(restored).toStrictEqual(stored);
  });
});
