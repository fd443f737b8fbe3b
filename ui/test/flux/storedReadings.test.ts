// Chamber readings as a saved record and a restored backup hold them: a reading that was not a number is kept
// as null in the record, and a backup brings it back as it stands. Both must give the same conditions and flux.
import { beforeEach, describe, expect, test } from 'vitest';
import { acquisitionFlux } from '@/lib/campaign';
import * as db from '@/lib/db';
import { buildBackupBytes, readBackup, storeBackup } from '@/lib/export';
import { meanPressurePa, meanTemperatureK, recalcFlux } from '@/lib/flux';
import type { Acquisition } from '@/lib/types';
import { buildReviewRows } from '@/screens/review/tableRows';
import { acquisition, freshStorage } from '../db/helpers';

const samples = Array.from({ length: 30 }, (_, i) => ({ t: i, v: 410 + 0.8 * i + (i % 3) * 0.1 }));
const chamber = (acTemperatures: number[], acPressures: number[]) =>
  acquisition({ data: { '53a4': samples }, acTemperatures, acPressures });

/** What every consumer of a record's chamber readings makes of them. */
function conditionsOf(a: Acquisition) {
  const rows = buildReviewRows(
    {
      sensors: a.dimensions,
      series: a.data,
      regressions: a.regressions,
      rangeStart: a.rangeStart,
      rangeEnd: a.rangeEnd,
      acHeight: a.acHeight,
      acPressures: a.acPressures,
      acTemperatures: a.acTemperatures,
    },
    'mol/m²/d',
  );
  return {
    pressurePa: meanPressurePa(a.acPressures),
    temperatureK: meanTemperatureK(a.acTemperatures),
    campaignFlux: acquisitionFlux(a, '53a4', 'g/m²/d'),
    reviewFlux: rows.find((r) => r.sensor.id === '53a4')!.flux,
    recalculatedFlux: recalcFlux({
      data: a.data['53a4'],
      mode: 'maxSlopeR2',
      interval: 15,
      pressures: a.acPressures,
      temperatures: a.acTemperatures,
      hc: a.acHeight,
      molarMass: 44.01,
      fluxUnit: 'mol/m²/d',
    })!.flux,
  };
}

async function savedAndRestored(record: ReturnType<typeof chamber>) {
  const saved = (await db.getAcquisition(await db.saveAcquisition(record)))!;
  const bytes = await buildBackupBytes([saved]);
  // A fresh installation: nothing but what the backup brings.
  freshStorage();
  await storeBackup(readBackup(bytes));
  const [restored] = await db.listAcquisitions();
  return { saved, restored };
}

beforeEach(() => {
  freshStorage();
});

describe('a chamber reading that is not a number', () => {
  test.each([
    { name: 'an infinite temperature', temperatures: [20, Infinity], pressures: [1000] },
    { name: 'infinite readings of both', temperatures: [-Infinity, 20], pressures: [1000, Infinity] },
    { name: 'a NaN temperature', temperatures: [20, NaN, 20], pressures: [NaN, 1000] },
  ])('$name: the same mean and flux before and after a backup round trip', async ({ temperatures, pressures }) => {
    const { saved, restored } = await savedAndRestored(chamber(temperatures, pressures));
    // The saved record holds the reading as null, and so does the restored one.
    expect(saved.acTemperatures).toContain(null);
    expect([restored.acTemperatures, restored.acPressures]).toEqual([saved.acTemperatures, saved.acPressures]);
    const before = conditionsOf(saved);
    const after = conditionsOf(restored);
    expect(before).toEqual(after);
    // 20 °C and 1000 hPa: the missing reading is not counted as 0.
    expect(before.temperatureK).toBeCloseTo(293.15, 9);
    expect(before.pressurePa).toBeCloseTo(100000, 9);
    expect(before).toEqual(conditionsOf({ ...saved, acTemperatures: [20], acPressures: [1000] }));
  });

  test('no reading that is a number gives the defaults', () => {
    const none = [null, null] as unknown as number[];
    expect([meanPressurePa(none), meanTemperatureK(none)]).toEqual([101325, 293.15]);
  });
});
