import { afterEach, describe, expect, test } from 'vitest';
import { getAcquisition, saveAcquisition } from '@/lib/db';
import { autoGeotagAcquisition } from '@/lib/etrex/service';
import { buildBackupFile, importBackupBytes } from '@/lib/export/backup';
import { useStore } from '@/lib/store';
import { acquisition, freshStorage } from '../db/helpers';
import { installFakeHost, removeFakeHost } from '../support/fakeHost';

const T0 = Date.UTC(2024, 4, 1, 8, 0, 10);

afterEach(() => {
  removeFakeHost();
  useStore.setState({ instrument: null, gpsSavedDevice: null, gpsTrack: null });
});

describe('geotagging a saved acquisition from the handheld\'s track', () => {
  test.each([
    ['latitude 91.5', { lat: 91.5, lon: 7.1 }],
    ['longitude 180.5', { lat: 45.1, lon: 180.5 }],
  ])('a point at the moment with %s is no real place: the points around it place the record, which exports', async (_name, odd) => {
    freshStorage();
    const id = await saveAcquisition(acquisition({ timestamp: T0, latitude: 0, longitude: 0, elevation: 0 }));
    const host = installFakeHost();
    const points = [
      { tMs: T0 - 10_000, lat: 45.0, lon: 7.0, ele: 100 },
      { tMs: T0, ...odd, ele: 300 },
      { tMs: T0 + 10_000, lat: 45.2, lon: 7.2, ele: 120 },
    ];
    host.answer('etrex_download_tracks', () => ({
      pointsJson: JSON.stringify(points),
      lineCount: 1, skipped: 0, activeLines: 0, capabilities: 2, finished: true, log: [],
    }));
    useStore.setState({ instrument: { operatingMode: 0 } as never });
    useStore.getState().setGpsSavedDevice({ id: 'C0:FF:EE:00:00:01', name: 'eTrex SE', rssi: null });

    await autoGeotagAcquisition(id, 'eTrex GPS fix applied');

    expect(useStore.getState().snackbar).toEqual({ message: 'eTrex GPS fix applied', kind: 'ok' });
    const { id: _id, ...stored } = (await getAcquisition(id))!;
    expect([stored.latitude, stored.longitude, stored.elevation].map((v) => Math.round(v * 1e6) / 1e6)).toEqual([45.1, 7.1, 110]);
    expect(stored.etrexFix).toMatchObject({ source: 'interp', gapMs: 10_000 });

    const backup = new Uint8Array(await (await buildBackupFile([id])).arrayBuffer());
    freshStorage();
    expect(await importBackupBytes(backup)).toEqual({ acquisitions: 1, campaigns: 0 });
  });
});
