// Readings that a backup carries, of any finite size, recalculated in Review and saved: whatever the fit gives,
// the stored record is one the export carries (and the import reads back as it was stored).
import { beforeEach, describe, expect, it } from 'vitest';
import * as db from '@/lib/db';
import { buildBackupBytes, readBackup, storeBackup, UncarriedRecordError } from '@/lib/export';
import { linReg, type RecalcMode, type Sample } from '@/lib/flux';
import { useStore } from '@/lib/store';
import type { NewAcquisition, Regression } from '@/lib/types';
import { loadReviewRecord, recalcAll, saveReviewChanges } from '@/screens/review';
import { acquisition, freshStorage } from '../db/helpers';

const t = (key: string) => key;
const STREAM = '53aa';
/** A second flux stream of ordinary readings beside it, recalculated with it. */
const ORDINARY = '53ae';
const ordinary: Sample[] = Array.from({ length: 20 }, (_, i) => ({ t: i / 10, v: 400 + 3 * i + (i % 3) }));

/** Twenty samples, `step` seconds apart from `start`, the values alternating between +`size` and −`size`. */
const alternating = (size: number, step: number, start = 0): Sample[] =>
  Array.from({ length: 20 }, (_, i) => ({ t: start + i * step, v: i % 2 === 0 ? size : -size }));

const record = (samples: Sample[], fit: Regression | null): NewAcquisition =>
  acquisition({
    dimensions: [
      { id: STREAM, name: 'CO2', unit: 'ppm', kind: 'flux' },
      { id: ORDINARY, name: 'CO2 (2)', unit: 'ppm', kind: 'flux' },
    ],
    data: { [STREAM]: samples, [ORDINARY]: ordinary },
    regressions: { [STREAM]: fit, [ORDINARY]: null },
    rangeStart: { [STREAM]: null, [ORDINARY]: null },
    rangeEnd: { [STREAM]: null, [ORDINARY]: null },
  });

/** A record that went through a backup: stored, exported, imported into an empty profile. Its id there. */
async function restoredFromBackup(samples: Sample[]): Promise<number> {
  const stored = await db.saveAcquisition(record(samples, null));
  const bytes = await buildBackupBytes([(await db.getAcquisition(stored))!]);
  freshStorage();
  await storeBackup(readBackup(bytes));
  const [restored] = await db.listAcquisitions();
  return restored.id;
}

/** Opens the record in Review, recalculates every flux stream, saves, and gives the stored record. */
async function recalculatedAndSaved(id: number, mode: RecalcMode) {
  expect(await loadReviewRecord(id, () => true)).toBe('shown');
  const results = recalcAll(useStore.getState().reviewAcquisition!, mode, 10, 'mol/m²/d');
  expect(results.map((r) => r.streamId).sort()).toEqual([STREAM, ORDINARY]);
  useStore.getState().applyAllReviewRecalc(results);
  await saveReviewChanges(t);
  expect(useStore.getState().reviewHasChanges).toBe(false);
  return (await db.getAcquisition(id))!;
}

/** The stored record goes through the export's own check, and reads back as it was stored. */
async function expectExports(saved: Awaited<ReturnType<typeof db.getAcquisition>>, at: string) {
  const [carried] = readBackup(await buildBackupBytes([saved!])).acquisitions;
  expect(carried.regressions, at).toEqual(saved!.regressions);
}

/** The samples of the stream's saved range. */
const inRange = (samples: Sample[], saved: { rangeStart: Record<string, number | null>; rangeEnd: Record<string, number | null> }, id: string) =>
  samples.filter((s) => s.t >= saved.rangeStart[id]! && s.t <= saved.rangeEnd[id]!);

beforeEach(() => {
  freshStorage();
  useStore.setState(useStore.getInitialState(), true);
});

// A window of two samples (10 % of 20): the steepest rise or fall of the series, and its line at t = 0.
const cases: Array<{ name: string; samples: Sample[]; finite: boolean }> = [
  { name: 'readings of ±1e300 every 0.1 s', samples: alternating(1e300, 0.1), finite: true },
  { name: 'readings of ±1.7e308 every 0.1 s (their differences overflow)', samples: alternating(1.7e308, 0.1), finite: false },
  { name: 'readings of ±1e300 every 1e-10 s (a slope past 1e308)', samples: alternating(1e300, 1e-10), finite: false },
  { name: 'readings of ±1e300 every 0.1 s from t = 1e9 s (an intercept past 1e308)', samples: alternating(1e300, 0.1, 1e9), finite: false },
];
const MODES: RecalcMode[] = ['maxSlope', 'maxR2', 'maxSlopeR2'];

describe('a Review recalculation saved over readings a backup carried', () => {
  it.each(cases)('$name: the saved record exports', async ({ samples, finite }) => {
    const id = await restoredFromBackup(samples);
    for (const mode of MODES) {
      const saved = await recalculatedAndSaved(id, mode);
      await expectExports(saved, mode);
      // The chosen window stays the record's range either way.
      const window = inRange(samples, saved, STREAM);
      expect(window, mode).toHaveLength(2);
      // No finite line through that window: the stream holds no fit, as a window of fewer than two samples does.
      expect(saved.regressions[STREAM], mode).toEqual(finite ? { ...linReg(window), numPoints: 2 } : null);
      expect(saved.regressions[ORDINARY], mode).toEqual({ ...linReg(inRange(ordinary, saved, ORDINARY)), numPoints: 2 });
    }
  });

  it('a record an earlier build stored with its infinite fit as nulls exports once recalculated and saved', async () => {
    const samples = alternating(1.7e308, 0.1);
    // What JSON made of a slope and an intercept of ±Infinity.
    const lost = { slope: null, intercept: null, r2: 1, numPoints: 2 } as unknown as Regression;
    const id = await db.saveAcquisition(record(samples, lost));
    await expect(buildBackupBytes([(await db.getAcquisition(id))!])).rejects.toBeInstanceOf(UncarriedRecordError);

    const saved = await recalculatedAndSaved(id, 'maxSlopeR2');
    expect(saved.regressions[STREAM]).toBeNull();
    await expectExports(saved, 'maxSlopeR2');
  });
});
